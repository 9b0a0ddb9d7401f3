#include "platform/host/host_runtime.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <tuple>

#include "camera_service/service_link.h"
#include "common/automation_date.h"
#include "common/automation_error.h"
#include "common/conversions.h"
#include "common/log.h"
#include "common/profile_file.h"
#include "common/variant.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/broker/inproc_server.h"
#include "platform/capture/video_device_list.h"
#include "platform/host/camera_service_process.h"
#include "platform/host/demo_home.h"
#include "platform/host/host_log.h"
#include "platform/host/host_object.h"
#include "platform/host/mqtt/host_mqtt.h"
#include "platform/host/restart_wait.h"
#include "platform/host/web/log_feed.h"
#include "platform/host/web/request_origin.h"
#include "platform/host/web/secrets.h"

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
// Input read in one turn of the loop before the console lets other work run.
constexpr size_t kConsoleReadPerTurn = 64 * 1024;
constexpr auto kServerEndBound = 10s;
// How long the picture command waits for its set: the camera's delay, the connect and every
// image of a long set.
constexpr std::chrono::milliseconds kPictureBound = 120s;
constexpr auto kSetPoll = 100ms;

volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
  stopSignal = signal;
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
      "usage: snapwatch-host [--home DIR] [--poll-seconds N] [--call-seconds N] "
      "[--end-seconds N]\n"
      "                      [--http ADDR:PORT|off] [--http-allow-remote] [--web-root DIR]\n"
      "                      [--http-host NAME]... [--http-trusted-proxy ADDR]... [--demo-home]\n"
      "       snapwatch-host passwd [--home DIR]\n"
      "       snapwatch-host token --new [--home DIR]\n"
      "       snapwatch-host ctl [--home DIR] COMMAND (ctl --help lists them)\n"
      "  --home DIR          the host's home folder (default: $SNAPWATCH_HOME, else ./run-home)\n"
      "  --poll-seconds N    how often the plug-in is polled, 1 to 3600 (default 2)\n"
      "  --call-seconds N    how long a call into the plug-in may take before the plug-in is\n"
      "                      ended and started again, 1 to 3600 (default 30)\n"
      "  --end-seconds N     how long the stop waits at each step for the plug-in and the\n"
      "                      processes the host started to end, 1 to 3600 (default 5)\n"
      "  --http ADDR:PORT    where the web interface and the API listen (default\n"
      "                      127.0.0.1:8080; port 0 takes a free one; off: not at all)\n"
      "  --http-allow-remote let --http name an address other machines can reach\n"
      "  --http-host NAME    a name the web interface is reached by (a proxy's), besides its\n"
      "                      address and localhost; other names are refused\n"
      "  --http-trusted-proxy ADDR  a proxy in front of the web interface: the client of a\n"
      "                      request it passes on is the last address of its X-Forwarded-For\n"
      "  --web-root DIR      the web front end's folder (default: the one installed)\n"
      "  --demo-home         a home without devices gets three demo cameras and two zones\n";
  HostSettings settings;
  settings.home = (environmentHome && *environmentHome) ? environmentHome : "run-home";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return {{}, usage, 0};
    if (arg == "--http-allow-remote") {
      settings.web.allowRemote = true;
      continue;
    }
    if (arg == "--demo-home") {
      settings.demoHome = true;
      continue;
    }
    const bool takesValue = arg == "--home" || arg == "--poll-seconds" || arg == "--call-seconds" ||
                            arg == "--end-seconds" || arg == "--http" || arg == "--web-root" ||
                            arg == "--http-host" || arg == "--http-trusted-proxy";
    if (!takesValue) return {{}, "snapwatch-host: unknown argument '" + arg + "'\n" + usage, 2};
    if (i + 1 >= args.size()) return {{}, "snapwatch-host: " + arg + " needs a value\n" + usage, 2};
    const std::string& value = args[++i];
    if (arg == "--home" || arg == "--web-root") {
      if (value.empty()) return {{}, "snapwatch-host: " + arg + " needs a folder\n" + usage, 2};
      (arg == "--home" ? settings.home : settings.web.root) = value;
      continue;
    }
    if (arg == "--http-trusted-proxy") {
      const auto address = web::canonicalAddress(value);
      if (!address)
        return {{}, "snapwatch-host: --http-trusted-proxy takes an address\n" + usage, 2};
      settings.web.trustedProxies.push_back(*address);
      continue;
    }
    if (arg == "--http-host") {
      if (!web::isHostName(value))
        return {
            {}, "snapwatch-host: --http-host takes a name such as cams.example.org\n" + usage, 2};
      settings.web.hostNames.push_back(value);
      continue;
    }
    if (arg == "--http") {
      if (value == "off") {
        settings.web.enabled = false;
        continue;
      }
      const auto address = web::parseListenAddress(value);
      if (!address)
        return {{}, "snapwatch-host: --http takes ADDR:PORT, such as 127.0.0.1:8080\n" + usage, 2};
      settings.web.enabled = true;
      std::tie(settings.web.address, settings.web.port) = *address;
      continue;
    }
    const auto seconds = parseWholeNumber(value);
    if (!seconds || *seconds < 1 || *seconds > 3600) {
      return {{}, "snapwatch-host: " + arg + " takes a number from 1 to 3600\n" + usage, 2};
    }
    if (arg == "--poll-seconds") {
      settings.pollSeconds = *seconds;
    } else if (arg == "--call-seconds") {
      settings.bounds.call = std::chrono::seconds(*seconds);
    } else {
      settings.bounds.end = std::chrono::seconds(*seconds);
    }
  }
  if (settings.web.enabled && !settings.web.allowRemote &&
      !web::isLoopbackAddress(settings.web.address)) {
    return {{},
            "snapwatch-host: --http " + settings.web.address +
                " can be reached from other machines; add --http-allow-remote to mean it\n" + usage,
            2};
  }
  return {settings, {}, 0};
}

struct HostProgram::State final : web::HostServices {
  State(broker::EventLoop& loop, HostSettings settings, std::ostream& out)
      : loop(loop), settings(std::move(settings)), out(out) {}

  broker::EventLoop& loop;
  HostSettings settings;
  std::ostream& out;
  SystemClock clock;
  web::LogFeed feed;  // the log's recent lines; outlives the host, which writes to it
  std::shared_ptr<HostObject> host;
  std::unique_ptr<PluginLink> plugin;
  std::unique_ptr<CameraServiceProcess> cameraProcess;  // none when not installed beside the host
  broker::Timer pollTimer;
  broker::Timer restartTimer;  // a plug-in that keeps ending is started again after a wait
  RestartWait restartWait;
  int pluginStarts = 0;
  broker::Timer consoleTimer;
  ConsoleLines consoleInput;
  int consoleIdleTurns = 0;  // turns in a row that found no input
  bool quitAsked = false;
  // A picture command waiting for its set.
  struct PictureWait {
    bool waiting = false;
    std::optional<std::string> failure;
  } pictures;
  // The host's own work running on fibers (the poll, the console, a script's wait): it uses
  // this state after its calls return, so the stop waits for it to end.
  size_t busy = 0;

  struct Busy {
    explicit Busy(State& s) : state(s) { ++state.busy; }
    ~Busy() { --state.busy; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    State& state;
  };

  bool stopping() const override { return quitAsked || stopSignal != 0; }

  // --- What the web interface uses of the host.
  std::unique_ptr<web::WebServer> webServer;
  std::unique_ptr<mqtt::HostMqtt> mqtt;               // none while config/mqtt.ini names no broker
  std::map<std::string, std::set<pid_t>> serverPids;  // the servers' processes seen, by name

  HostObject& hostObject() override { return *host; }
  web::LogFeed& logFeed() override { return feed; }
  broker::EventLoop& eventLoop() override { return loop; }

  void onFiber(std::function<void()> fn) override {
    ++busy;
    loop.post([this, fn = std::move(fn)] {
      Busy working(*this);
      --busy;  // counted from the post on, by `working` while it runs
      fn();
    });
  }

  Variant callPlugin(std::string_view member, Args args, Wait wait) override {
    return plugin->call(
        member, std::move(args),
        wait == Wait::ForAPerson ? PluginLink::Wait::ForAPerson : PluginLink::Wait::Bounded);
  }

  std::vector<web::ProcessState> processes() override {
    std::vector<web::ProcessState> out;
    const pid_t pid = plugin ? plugin->processId() : 0;
    out.push_back({"hspi_Snapwatch", pid, pluginStarts, residentKiB(pid)});
    std::map<std::string, pid_t> running;
    if (pid != 0) {
      for (const auto& child : descendantsOf(pid)) {
        const std::string name = processName(child.pid());
        if (name.empty()) continue;
        running[name] = child.pid();
        serverPids[name].insert(child.pid());
      }
    }
    for (const char* name : {"Grabworks", "Annotex"}) {
      const pid_t server = running.count(name) ? running[name] : 0;
      out.push_back({name, server, static_cast<int>(serverPids[name].size()), residentKiB(server)});
    }
    if (cameraProcess) {
      out.push_back({cameras::kCameraServiceProgram, cameraProcess->pid(), cameraProcess->starts(),
                     residentKiB(cameraProcess->pid())});
    }
    return out;
  }

  ObjectRef cameraService() override { return cameraProcess ? cameraProcess->object() : nullptr; }

  // The camera service, when it is installed beside the host; its lines go to the log as
  // "Cameras <level>".
  void startCameras() {
    const auto program = ownFolder() / cameras::kCameraServiceProgram;
    if (::access(program.c_str(), X_OK) != 0) {
      log(std::string(cameras::kCameraServiceProgram) +
          " is not installed beside the host; each set opens its camera itself");
      return;
    }
    CameraServiceSettings serviceSettings;
    serviceSettings.home = settings.home;
    serviceSettings.program = program;
    serviceSettings.endBound = settings.bounds.end;
    cameraProcess = std::make_unique<CameraServiceProcess>(
        loop, clock, serviceSettings, [this](int32_t level, const std::string& message) {
          if (host) host->writelog(std::string("Cameras") + levelLabel(level), message);
        });
    cameraProcess->start();
  }

  static std::string processName(pid_t pid) {
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
    return name;
  }

  static uint64_t residentKiB(pid_t pid) {
    if (pid == 0) return 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
  }

  std::filesystem::path webRoot() const {
    if (!settings.web.root.empty()) return std::filesystem::absolute(settings.web.root);
    // Installed: share/snapwatch/web beside the program's bin/; else the source tree's.
    const auto installed = ownFolder().parent_path() / "share" / "snapwatch" / "web";
    std::error_code ec;
    if (std::filesystem::is_directory(installed, ec)) return installed;
    return SNAPWATCH_SOURCE_WEB_ROOT;
  }

  // The web interface: the admin password and the API token made on first start, the server
  // listening, and the address written to the home for `ctl`. The new password is shown once,
  // on the console only (never in the log).
  // MQTT, when config/mqtt.ini names a broker: its calls into the plug-in are bounded like the
  // web's, and counted as the host's own work so that the stop waits for them.
  void startMqtt() {
    mqtt = mqtt::startHostMqtt(loop, *host, [this](std::string_view member, Args args) {
      Busy working(*this);
      if (stopping()) raiseError(kErrServerUnavailable);
      return callPlugin(member, std::move(args), Wait::Bounded);
    });
  }

  std::string mqttState() override {
    if (!mqtt) return "off";
    return mqtt->bridge().connected() ? "connected" : "connecting";
  }

  // Called by the web interface's handler, never from MQTT's own callbacks: the old client can
  // go at once, and the answer shows the new one's state.
  void restartMqtt() override {
    if (stopping()) return;
    mqtt.reset();
    startMqtt();
  }

  void startWeb() {
    const web::SecretFiles files(settings.home);
    std::optional<std::string> password;
    try {
      password = web::ensureAdminPassword(files.adminPassword);
      web::ensureApiToken(files.apiToken);
    } catch (const AutomationError& e) {
      log("The web interface's secrets could not be made: " + e.description());
      return;
    }
    std::string url;
    if (settings.web.enabled) {
      auto webSettings = settings.web;
      webSettings.root = webRoot();
      webServer = std::make_unique<web::WebServer>(*this, clock, settings.home, webSettings);
      try {
        const std::string address = webServer->listen();
        web::writeSecretFile(files.webAddress, address);
        url = "http://" + address + "/";
        log("Web interface at " + url + " (front end in " + webSettings.root.string() + ")");
        if (!web::isLoopbackAddress(settings.web.address)) {
          const std::string warning =
              "Warning: the web interface listens on " + address +
              ", where other machines can reach it; its traffic is not encrypted";
          out << warning << std::endl;
          log(warning);
        }
      } catch (const AutomationError& e) {
        log("The web interface is off: " + e.description());
        webServer.reset();
      }
    }
    if (password) {
      out << "Snapwatch web interface: " << (url.empty() ? "not listening" : url) << "\n"
          << "Admin password (shown only now; 'snapwatch-host passwd' sets another): " << *password
          << std::endl;
    } else if (!url.empty()) {
      out << "Snapwatch web interface: " << url << std::endl;
    }
  }

  void stopWeb() {
    if (webServer) webServer->stop();
    std::error_code ec;
    std::filesystem::remove(web::SecretFiles(settings.home).webAddress, ec);
  }

  void log(const std::string& message) {
    if (host) {
      host->writelog(kLogType, message);
    } else {
      out << message << std::endl;
    }
  }

  // The console's answers, one or more lines, with their control characters written as the
  // log writes them: what the plug-in or the typist put in a text cannot drive the terminal.
  void reply(std::string_view text) {
    std::string shown;
    for (;;) {
      const size_t end = text.find('\n');
      shown += escapeControlCharacters(text.substr(0, end));
      shown += '\n';
      if (end == std::string_view::npos || end + 1 == text.size()) break;
      text.remove_prefix(end + 1);
    }
    out << shown << std::flush;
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
    options.logOutput = [this, print = streamLogOutput(out)](std::string_view line) {
      print(line);
      feed.add(line);
      if (pictures.waiting && !pictures.failure) pictures.failure = setFailure(line);
    };
    // waitsecs keeps serving the loop, so calls and timers go on while a script waits.
    options.wait = [this](double seconds) {
      if (!(seconds > 0)) return;
      Busy working(*this);
      const auto bound = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
      loop.runUntil([this] { return stopping(); }, bound);
    };
    host = createHost(settings.home, clock, std::move(options));
    broker::setLogSink([this](std::string_view line) {
      if (host) host->writelog("Broker", line);
    });
    plugin = std::make_unique<PluginLink>(loop, kPluginProgId, settings.bounds,
                                          [this](const std::string& message) { log(message); });
    log("Snapwatch host started in " + settings.home.string());
  }

  // Creates the plug-in and starts its I/O, as the host does at its own start. Nothing is
  // started once the host is stopping.
  void startPlugin() {
    if (stopping()) return;
    try {
      restartWait.started(clock.now());
      ++pluginStarts;
      const std::string result = plugin->start(host->callback());
      log(result.empty() ? "Plug-in started: InitIO returned no error"
                         : "Plug-in InitIO returned: " + result);
    } catch (const AutomationError& e) {
      log("Could not start the plug-in " + std::string(kPluginProgId) + ": error " +
          std::to_string(e.number()) + " " + e.description());
    }
  }

  // The host's regular poll: the plug-in's name, and the scripts it started. A plug-in whose
  // process has ended (as it does after repeated capture failures) or that does not answer
  // within the call bound (its process is then ended) is started again; one that could not be
  // started is not tried again until the host restarts.
  void poll() {
    Busy working(*this);
    host->superviseScripts();
    if (stopping()) return;
    if (plugin->ended()) {
      // Its process has ended: no call to find that out. One that keeps ending soon after
      // each start is started again after a growing wait.
      if (!restartTimer.active()) {
        const double wait = restartWait.ended(clock.now());
        if (wait <= 0) {
          log("The plug-in's process has ended; starting it again");
          startPlugin();
        } else {
          log("The plug-in's process has ended " + std::to_string(restartWait.quickEnds()) +
              " time(s) soon after its start; starting it again in " + numberText(wait) + " s");
          restartTimer.start(std::chrono::milliseconds(static_cast<int64_t>(wait * 1000)), [this] {
            Busy working(*this);
            if (!stopping() && plugin->ended()) startPlugin();
          });
        }
      }
    } else if (plugin->held()) {
      try {
        plugin->call("name");
      } catch (const AutomationError& e) {
        if (stopping()) return;
        log("The plug-in does not answer (" + e.description() + "); starting it again");
        startPlugin();
      }
    }
    if (!stopping()) schedulePoll();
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

  // Reads what standard input has without blocking, at most kConsoleReadPerTurn bytes a turn,
  // and runs each complete line; looks again at once while input comes, else a moment later;
  // stops at the end of the input.
  void readConsole() {
    Busy working(*this);
    bool ended = false;
    size_t taken = 0;
    std::vector<ConsoleLines::Line> lines;
    while (lines.empty()) {
      if (taken >= kConsoleReadPerTurn) break;
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = true;
        break;
      }
      taken += static_cast<size_t>(n);
      lines = consoleInput.add(std::string_view(buffer, static_cast<size_t>(n)));
    }
    for (const auto& line : lines) {
      if (stopping()) return;
      if (line.tooLong) {
        reply(consoleLineTooLong());
      } else {
        runCommand(line.text);
      }
    }
    if (stopping()) return;
    if (ended) {
      if (auto last = consoleInput.finish()) runCommand(last->text);
      return;
    }
    // Input that comes in bursts (a pipe whose writer waits for its turn) is looked for again
    // soon; a console left alone is looked at every kConsolePoll.
    consoleIdleTurns = taken > 0 ? 0 : std::min(consoleIdleTurns + 1, 6);
    const auto delay = taken > 0
                           ? 0ms
                           : std::min<std::chrono::milliseconds>(
                                 kConsolePoll, std::chrono::milliseconds(1 << consoleIdleTurns));
    consoleTimer.start(delay, [this] { readConsole(); });
  }

  void listDevices() { reply(deviceListing(host->devices())); }

  void setAlarm(const std::string& zone, int32_t value) {
    const std::string fullName = "Snapwatch " + (zone.empty() ? std::string("Main Alarm") : zone);
    const DeviceRecord* device = host->deviceByName(fullName);
    if (!device) {
      reply("No device \"" + fullName + "\"");
      return;
    }
    host->SetDeviceValue(device->code(), value);
    reply(fullName + " (" + device->code() + ") is " + (value ? "armed" : "disarmed"));
  }

  void listMenus() {
    if (host->menuEntries().empty()) {
      reply("The plug-in has registered no menu entries");
      return;
    }
    std::string list;
    for (const auto& entry : host->menuEntries())
      list += entry.plugin + ": " + entry.text + '\n';
    reply(list);
  }

  // The plug-in's record of the last image taken, as the capture server writes it at the end of
  // each set.
  std::string lastImageName() const {
    return ProfileFile(settings.home / "config" / "hspi_Snapwatch.ini")
        .read("Thumbs", "LastImageName", "");
  }

  // A log line that says the set asked for will not come: a refused or invalid request, a
  // failed capture.
  static std::optional<std::string> setFailure(std::string_view line) {
    for (const char* marker :
         {"Ignored", "is invalid", "Invalid Camera Name", "oCapture_CaptureError",
          "An unexpected error occured", "still bad picture"}) {
      if (line.find(marker) != std::string_view::npos) return std::string(line);
    }
    return std::nullopt;
  }

  // Makes the plug-in call that may start a set (a motion report, a picture request) and waits,
  // bounded, until the capture status is back at 0; then lists the files the set wrote: the
  // images of the last image's capture name written since the request, oldest first. A call
  // after which no capture runs (a disarmed zone, an unknown sensor) answers at once.
  void callAndWaitForSet(std::string_view member, Args args) {
    const std::string before = lastImageName();
    const auto asked = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
    pictures = {};
    pictures.waiting = true;
    plugin->call(member, std::move(args));
    // The set has ended when the status is back at 0; the capture server records its last
    // image just before.
    const auto deadline = std::chrono::steady_clock::now() + kPictureBound;
    bool timedOut = false;
    while (!stopping() && !pictures.failure) {
      if (plugin->call("CaptureStatus").toInteger() == 0) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        timedOut = true;
        break;
      }
      loop.runUntil([&] { return stopping() || pictures.failure.has_value(); }, kSetPoll);
    }
    pictures.waiting = false;
    const std::string last = lastImageName();
    if (last == before) {
      if (pictures.failure) {
        reply("No pictures were taken: " + *pictures.failure);
      } else if (timedOut) {
        reply("No pictures were taken within " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(kPictureBound).count()) +
              " s");
      } else {
        reply("No pictures were taken");
      }
      return;
    }
    const std::filesystem::path lastPath(last);
    const std::string name = lastPath.filename().string();
    const std::string prefix = name.substr(0, name.find('_') + 1);
    std::vector<std::string> written;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(lastPath.parent_path(), ec)) {
      const std::string file = e.path().filename().string();
      std::error_code timeError;
      if (file.rfind(prefix, 0) == 0 && file.ends_with(".jpg") &&
          e.last_write_time(timeError) >= asked && !timeError) {
        written.push_back(e.path().string());
      }
    }
    std::sort(written.begin(), written.end());
    std::string text = std::to_string(written.size()) + " picture(s):";
    for (const auto& f : written)
      text += "\n  " + f;
    reply(text);
  }

  void runCommand(const std::string& line) {
    using Kind = ConsoleCommand::Kind;
    using Wait = PluginLink::Wait;
    const ConsoleCommand command = parseConsoleCommand(line);
    const bool needsPlugin = command.kind == Kind::Motion || command.kind == Kind::Picture ||
                             command.kind == Kind::Status ||
                             (command.kind == Kind::Menu && !command.text.empty());
    if (needsPlugin && !plugin->held()) {
      reply("The plug-in is not running");
      return;
    }
    try {
      switch (command.kind) {
        case Kind::Empty:
          break;
        case Kind::Invalid:
          reply(command.text);
          break;
        case Kind::Help:
          reply(consoleHelp());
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
          callAndWaitForSet("MotionDetected", {command.text});
          break;
        case Kind::Picture:
          callAndWaitForSet("TakePicture", {command.text, command.count});
          break;
        case Kind::Video:
          reply(capture::videoDeviceReport());
          break;
        case Kind::Status: {
          const std::string status = plugin->call("CaptureStatus").toText();
          reply("Capture status " + status);
          break;
        }
        case Kind::Menu:
          if (command.text.empty()) {
            listMenus();
          } else {
            // A menu entry may open a modal window: the call waits for the person using it.
            plugin->call("SelectMenu", {command.text}, Wait::ForAPerson);
          }
          break;
        case Kind::Quit:
          quitAsked = true;
          break;
      }
    } catch (const AutomationError& e) {
      reply("Error " + std::to_string(e.number()) + ": " + e.description());
    }
  }

  // Starts nothing new: the timers stop, the plug-in is shut down, released and ended with the
  // processes it started, the scripts are ended, and the host's own work on fibers, whose calls
  // into the plug-in have now failed, is let finish.
  void stop() {
    pollTimer.stop();
    restartTimer.stop();
    consoleTimer.stop();
    // No new request reaches the plug-in; those waiting on it fail when it has gone.
    stopWeb();
    // MQTT says "offline" and lets go before the plug-in goes.
    mqtt.reset();
    plugin->stop();
    // After the plug-in and its servers: a set still running asks the service to the end.
    if (cameraProcess) cameraProcess->stop();
    host->endScripts(settings.bounds.end);
    // A plug-in being made when the stop came is released once made: allow for its start.
    if (!loop.runUntil([this] { return busy == 0; }, settings.bounds.call + settings.bounds.end))
      log(std::to_string(busy) + " task(s) of the host did not end");
    broker::doEvents();
    webServer.reset();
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
  if (s.settings.demoHome && seedDemoHome(*s.host, s.settings.home)) {
    s.log("Made the demo home: three synthetic cameras, two motion sensors in armed zones");
    s.reply(
        "A demo home was made: three synthetic cameras and two armed motion zones. Try:\n"
        "  motion Outside Porch Motion\n  picture \"Inside Hall Cam\" 2");
  }
  s.registerServers();
  s.startCameras();
  s.startWeb();
  s.startMqtt();
  s.startPlugin();
  s.schedulePoll();
  if (State::consoleWanted()) {
    s.reply("Console ready: type help for the commands");
    s.consoleTimer.start(0ms, [&s] { s.readConsole(); });
  }
  while (!s.stopping())
    s.loop.runUntil([&s] { return s.stopping(); }, 1h);
  s.log(stopSignal != 0 ? "Stopping on signal " + std::to_string(stopSignal)
                        : std::string("Stopping on quit"));
  s.stop();
  return 0;
}

}  // namespace sw
