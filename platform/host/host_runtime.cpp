#include "platform/host/host_runtime.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "common/automation_date.h"
#include "common/automation_error.h"
#include "common/fiber_stack.h"
#include "common/variant.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/broker/inproc_server.h"
#include "platform/host/host_object.h"

extern char** environ;

namespace sw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPluginProgId = "hspi_Snapwatch.hspi";
constexpr const char* kLogType = "Host";
// The servers of the system that register themselves with --regserver.
constexpr const char* kServerPrograms[] = {"hspi_Snapwatch", "Grabworks", "Annotex"};
constexpr auto kRegistrationBound = 15s;
constexpr auto kConsolePoll = 50ms;
constexpr auto kServerEndBound = 10s;

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
  stopSignal = signal;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ConsoleCommand invalid(std::string reason) {
  return {ConsoleCommand::Kind::Invalid, std::move(reason), 0};
}

ConsoleCommand parsePicture(std::string_view argument) {
  std::string_view camera = argument;
  std::string_view count;
  if (!argument.empty() && argument.front() == '"') {
    const size_t close = argument.find('"', 1);
    if (close == std::string_view::npos)
      return invalid("picture: the camera's closing quote is missing");
    camera = argument.substr(1, close - 1);
    count = trim(argument.substr(close + 1));
  } else if (const size_t space = argument.find_last_of(" \t"); space != std::string_view::npos) {
    if (allDigits(argument.substr(space + 1))) {
      camera = trim(argument.substr(0, space));
      count = argument.substr(space + 1);
    }
  } else if (allDigits(argument)) {
    // A lone number is a count for the plug-in's own camera choice.
    camera = {};
    count = argument;
  }
  int16_t images = 0;
  if (!count.empty()) {
    const auto number = parseNumber<int16_t>(count);
    if (!number || *number < 0)
      return invalid("picture: the count must be a number from 0 to 32767");
    images = *number;
  }
  return {ConsoleCommand::Kind::Picture, std::string(camera), images};
}

// Runs `program` with `args` and waits for it on the loop, at most `bound`; a program still
// running then is killed. Gives the wait status, or none when it could not be started.
std::optional<int> runAndWait(broker::EventLoop& loop, const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              std::chrono::milliseconds bound) {
  std::vector<char*> argv;
  std::string path = program.string();
  argv.push_back(path.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The loop blocks the signals it watches; the program starts with none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return {};
  auto status = std::make_shared<std::optional<int>>();
  loop.watchChild(pid, [status](int s) { *status = s; });
  if (!loop.runUntil([&] { return status->has_value(); }, bound)) {
    ::kill(pid, SIGKILL);
    loop.runUntil([&] { return status->has_value(); }, kServerEndBound);
  }
  return *status;
}

std::string describeStatus(const std::optional<int>& status) {
  if (!status) return "did not end";
  if (WIFEXITED(*status)) return "exit code " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "ended by signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

std::filesystem::path ownFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

}  // namespace

HostArguments parseHostArguments(const std::vector<std::string>& args,
                                 const char* environmentHome) {
  const std::string usage =
      "usage: snapwatch-host [--home DIR] [--poll-seconds N]\n"
      "  --home DIR          the host's home folder (default: $SNAPWATCH_HOME, else ./run-home)\n"
      "  --poll-seconds N    how often the plug-in is polled, 1 to 3600 (default 2)\n";
  HostSettings settings;
  settings.home = (environmentHome && *environmentHome) ? environmentHome : "run-home";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return {{}, usage, 0};
    const bool takesValue = arg == "--home" || arg == "--poll-seconds";
    if (!takesValue) return {{}, "snapwatch-host: unknown argument '" + arg + "'\n" + usage, 2};
    if (i + 1 >= args.size()) return {{}, "snapwatch-host: " + arg + " needs a value\n" + usage, 2};
    const std::string& value = args[++i];
    if (arg == "--home") {
      if (value.empty()) return {{}, "snapwatch-host: --home needs a folder\n" + usage, 2};
      settings.home = value;
    } else {
      const auto seconds = parseNumber<int32_t>(value);
      if (!seconds || *seconds < 1 || *seconds > 3600) {
        return {{}, "snapwatch-host: --poll-seconds takes a number from 1 to 3600\n" + usage, 2};
      }
      settings.pollSeconds = *seconds;
    }
  }
  return {settings, {}, 0};
}

ConsoleCommand parseConsoleCommand(std::string_view line) {
  using Kind = ConsoleCommand::Kind;
  line = trim(line);
  if (line.empty()) return {};
  const size_t end = line.find_first_of(" \t");
  const std::string word = lower(line.substr(0, end));
  const std::string_view argument =
      end == std::string_view::npos ? std::string_view() : trim(line.substr(end));
  const auto bare = [&](Kind kind) {
    return argument.empty() ? ConsoleCommand{kind, {}, 0} : invalid(word + " takes no argument");
  };
  const auto needing = [&](Kind kind, const char* what) {
    return argument.empty() ? invalid(word + " needs " + what)
                            : ConsoleCommand{kind, std::string(argument), 0};
  };
  if (word == "help" || word == "?") return bare(Kind::Help);
  if (word == "devices") return bare(Kind::Devices);
  if (word == "status") return bare(Kind::Status);
  if (word == "quit" || word == "exit") return bare(Kind::Quit);
  if (word == "arm") return {Kind::Arm, std::string(argument), 0};
  if (word == "disarm") return {Kind::Disarm, std::string(argument), 0};
  if (word == "motion") return needing(Kind::Motion, "the sensor's location and name");
  if (word == "menu") return {Kind::Menu, std::string(argument), 0};
  if (word == "picture") return parsePicture(argument);
  return invalid("unknown command '" + word + "' (type help)");
}

std::string consoleHelp() {
  return "help                      this list\n"
         "devices                   the host's devices: code, location and name, type, status, "
         "value\n"
         "arm [ZONE]                arms the zone device \"Snapwatch ZONE\", or the main alarm\n"
         "disarm [ZONE]             disarms it\n"
         "motion LOCATION NAME      reports motion of a sensor to the plug-in\n"
         "picture [CAMERA [COUNT]]  asks the plug-in for pictures (\"Cam 2\" 3 for a name with "
         "spaces)\n"
         "status                    the plug-in's capture status\n"
         "menu [TEXT]               chooses the plug-in's menu entry TEXT; lists them without\n"
         "quit                      releases the plug-in and ends the host\n";
}

struct HostProgram::State {
  State(broker::EventLoop& loop, HostSettings settings, std::ostream& out)
      : loop(loop), settings(std::move(settings)), out(out) {}

  broker::EventLoop& loop;
  HostSettings settings;
  std::ostream& out;
  SystemClock clock;
  std::shared_ptr<HostObject> host;
  ObjectRef plugin;
  broker::Timer pollTimer;
  broker::Timer consoleTimer;
  std::string consoleInput;
  bool quitAsked = false;

  bool stopping() const { return quitAsked || stopSignal != 0; }

  void log(const std::string& message) {
    if (host) {
      host->writelog(kLogType, message);
    } else {
      out << message << std::endl;
    }
  }

  void prepareHome() {
    HostHome home(settings.home);
    home.create();
    settings.home = home.root();
    // Every server this host starts finds the same home and the same classes.
    ::setenv("SNAPWATCH_HOME", home.root().c_str(), 1);
    ::setenv("SNAPWATCH_CLASSES", (home.config() / "classes.reg").c_str(), 1);
  }

  void registerServers() {
    const auto folder = ownFolder();
    for (const char* name : kServerPrograms) {
      const auto program = folder / name;
      if (::access(program.c_str(), X_OK) != 0) {
        log(std::string(name) + " is not installed beside the host; not registered");
        continue;
      }
      const auto status = runAndWait(loop, program, {"--regserver"}, kRegistrationBound);
      const bool ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
      log(std::string(ok ? "Registered " : "Could not register ") + name +
          (ok ? "" : " (" + (status ? describeStatus(status) : std::string("not started")) + ")"));
    }
    registerImageLibrary(folder.parent_path() / "lib" / "libpixmill.so");
  }

  void registerImageLibrary(const std::filesystem::path& library) {
    if (!std::filesystem::exists(library)) {
      log("libpixmill.so is not installed beside the host; not registered");
      return;
    }
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      log(std::string("Could not load libpixmill.so: ") + ::dlerror());
      return;
    }
    auto registerServer =
        reinterpret_cast<broker::DllRegisterServerFn>(::dlsym(handle, "DllRegisterServer"));
    const int result = registerServer ? registerServer() : kInprocFailed;
    log(result == kInprocOk ? "Registered libpixmill.so"
                            : "Could not register libpixmill.so (" + std::to_string(result) + ")");
    ::dlclose(handle);
  }

  void createHostObject() {
    HostOptions options;
    options.logOutput = streamLogOutput(out);
    // waitsecs keeps serving the loop, so calls and timers go on while a script waits.
    options.wait = [this](double seconds) {
      if (!(seconds > 0)) return;
      const auto bound = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
      loop.runUntil([this] { return stopping(); }, bound);
    };
    host = createHost(settings.home, clock, std::move(options));
    broker::setLogSink([this](std::string_view line) {
      if (host) host->writelog("Broker", line);
    });
    log("Snapwatch host started in " + settings.home.string());
  }

  // Creates the plug-in and starts its I/O, as the host does at its own start.
  void startPlugin() {
    plugin = nullptr;
    try {
      plugin = broker::createObject(kPluginProgId);
      callMethod(plugin, "RegisterCallback", {host->callback()});
      const std::string result = callMethod(plugin, "InitIO", {int32_t{0}}).toText();
      log(result.empty() ? "Plug-in started: InitIO returned no error"
                         : "Plug-in InitIO returned: " + result);
    } catch (const AutomationError& e) {
      forgetUnwoundFrames();
      log("Could not start the plug-in " + std::string(kPluginProgId) + ": error " +
          std::to_string(e.number()) + " " + e.description());
      plugin = nullptr;
    }
  }

  // The host's regular poll: the plug-in's name, and the scripts it started. A plug-in that
  // has ended (as it does after repeated capture failures) is started again; one that could
  // not be started is not tried again until the host restarts.
  void poll() {
    host->superviseScripts();
    if (stopping()) return;
    if (plugin && broker::serverProcessId(kPluginProgId) == 0) {
      // Its process has ended: no call to find that out.
      log("The plug-in's process has ended; starting it again");
      startPlugin();
    } else if (plugin) {
      try {
        callMethod(plugin, "name");
      } catch (const AutomationError& e) {
        forgetUnwoundFrames();
        log("The plug-in does not answer (" + e.description() + "); starting it again");
        startPlugin();
      }
    }
    schedulePoll();
  }

  void schedulePoll() {
    pollTimer.start(std::chrono::seconds(settings.pollSeconds), [this] { poll(); });
  }

  static bool consoleWanted() {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) return false;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISREG(info.st_mode)) return true;
    return S_ISCHR(info.st_mode) && ::isatty(STDIN_FILENO);
  }

  // Reads what standard input has without blocking, runs each complete line, and looks again
  // a moment later; stops at the end of the input.
  void readConsole() {
    bool ended = false;
    for (;;) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = true;
        break;
      }
      consoleInput.append(buffer, static_cast<size_t>(n));
      if (consoleInput.find('\n') != std::string::npos) break;
    }
    for (size_t end; !stopping() && (end = consoleInput.find('\n')) != std::string::npos;) {
      const std::string line = consoleInput.substr(0, end);
      consoleInput.erase(0, end + 1);
      runCommand(line);
    }
    if (ended && !stopping()) {
      if (!consoleInput.empty()) runCommand(std::exchange(consoleInput, {}));
      return;
    }
    if (!stopping()) consoleTimer.start(kConsolePoll, [this] { readConsole(); });
  }

  void listDevices() {
    out << std::left << std::setw(6) << "code" << std::setw(32) << "location and name"
        << std::setw(20) << "type" << std::setw(8) << "status"
        << "value\n";
    for (const auto& d : host->devices()) {
      out << std::setw(6) << d.code() << std::setw(32) << d.fullName() << std::setw(20)
          << d.devTypeString << std::setw(8) << d.status << d.value << '\n';
    }
    out << host->devices().size() << " device(s)" << std::endl;
  }

  void setAlarm(const std::string& zone, int32_t value) {
    const std::string fullName = "Snapwatch " + (zone.empty() ? std::string("Main Alarm") : zone);
    const DeviceRecord* device = host->deviceByName(fullName);
    if (!device) {
      out << "No device \"" << fullName << "\"" << std::endl;
      return;
    }
    host->SetDeviceValue(device->code(), value);
    out << fullName << " (" << device->code() << ") is " << (value ? "armed" : "disarmed")
        << std::endl;
  }

  void listMenus() {
    if (host->menuEntries().empty()) out << "The plug-in has registered no menu entries\n";
    for (const auto& entry : host->menuEntries())
      out << entry.plugin << ": " << entry.text << '\n';
    out.flush();
  }

  void runCommand(const std::string& line) {
    using Kind = ConsoleCommand::Kind;
    const ConsoleCommand command = parseConsoleCommand(line);
    const bool needsPlugin = command.kind == Kind::Motion || command.kind == Kind::Picture ||
                             command.kind == Kind::Status ||
                             (command.kind == Kind::Menu && !command.text.empty());
    if (needsPlugin && !plugin) {
      out << "The plug-in is not running" << std::endl;
      return;
    }
    try {
      switch (command.kind) {
        case Kind::Empty:
          break;
        case Kind::Invalid:
          out << command.text << std::endl;
          break;
        case Kind::Help:
          out << consoleHelp() << std::flush;
          break;
        case Kind::Devices:
          listDevices();
          break;
        case Kind::Arm:
          setAlarm(command.text, 1);
          break;
        case Kind::Disarm:
          setAlarm(command.text, 0);
          break;
        case Kind::Motion:
          callMethod(plugin, "MotionDetected", {command.text});
          break;
        case Kind::Picture:
          callMethod(plugin, "TakePicture", {command.text, command.count});
          break;
        case Kind::Status:
          out << "Capture status " << callMethod(plugin, "CaptureStatus").toText() << std::endl;
          break;
        case Kind::Menu:
          if (command.text.empty()) {
            listMenus();
          } else {
            callMethod(plugin, "SelectMenu", {command.text});
          }
          break;
        case Kind::Quit:
          quitAsked = true;
          break;
      }
    } catch (const AutomationError& e) {
      forgetUnwoundFrames();
      out << "Error " << e.number() << ": " << e.description() << std::endl;
    }
  }

  // Releases the plug-in (its process ends with its last object) and lets the loop finish
  // the messages that are still on their way.
  void stop() {
    pollTimer.stop();
    consoleTimer.stop();
    if (plugin) {
      plugin = nullptr;
      log("Plug-in released");
      loop.runUntil([] { return broker::serverProcessId(kPluginProgId) == 0; }, kServerEndBound);
    }
    broker::doEvents();
    host->waitForScripts(std::chrono::milliseconds(kServerEndBound));
    log("Snapwatch host stopped");
    broker::setLogSink(nullptr);
  }
};

HostProgram::HostProgram(broker::EventLoop& loop, HostSettings settings, std::ostream& out)
    : state_(std::make_unique<State>(loop, std::move(settings), out)) {}

HostProgram::~HostProgram() = default;

int HostProgram::run() {
  State& s = *state_;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  try {
    s.prepareHome();
    s.createHostObject();
  } catch (const AutomationError& e) {
    s.out << "snapwatch-host: " << e.description() << std::endl;
    return 1;
  }
  s.registerServers();
  if (!s.stopping()) s.startPlugin();
  s.schedulePoll();
  if (State::consoleWanted()) {
    s.out << "Console ready: type help for the commands" << std::endl;
    s.consoleTimer.start(0ms, [&s] { s.readConsole(); });
  }
  while (!s.stopping())
    s.loop.runUntil([&s] { return s.stopping(); }, 1h);
  if (stopSignal != 0) s.log("Stopping on signal " + std::to_string(stopSignal));
  s.stop();
  return 0;
}

}  // namespace sw
