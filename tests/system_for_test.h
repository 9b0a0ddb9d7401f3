// The whole system in processes for a test: a home seeded with the demo cameras and zones, the
// programs registered in its class file, a host object of the test on this process's loop, and
// the real plug-in started by ProgID (which starts the capture and annotation servers in turn).
#pragma once

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/automation_date.h"
#include "common/profile_file.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/broker/inproc_server.h"
#include "platform/host/demo_home.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"

extern char** environ;

namespace sw::testing {

using namespace std::chrono_literals;

// Reached only when something is broken.
inline constexpr auto kBound = 30s;

// The processes of this machine with one of `names` whose environment holds `home` as its
// SNAPWATCH_HOME.
inline std::vector<pid_t> processesOfHome(const std::filesystem::path& home,
                                          const std::vector<std::string>& names) {
  std::vector<pid_t> out;
  const std::string wanted = "SNAPWATCH_HOME=" + home.string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    std::string comm;
    if (!std::getline(std::ifstream(it->path() / "comm"), comm)) continue;
    if (std::find(names.begin(), names.end(), comm) == names.end()) continue;
    std::ifstream environ(it->path() / "environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');) {
      if (entry == wanted) out.push_back(static_cast<pid_t>(std::stol(id)));
    }
  }
  return out;
}

inline std::vector<pid_t> systemProcesses(const std::filesystem::path& home) {
  return processesOfHome(home, {"hspi_Snapwatch", "Grabworks", "Annotex"});
}

// Runs `program --regserver` with the test's class file.
inline void registerProgram(const char* program) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("--regserver"), nullptr};
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error(std::string("cannot run ") + program);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string(program) + " --regserver failed");
}

inline void registerImageLibrary() {
  void* handle = dlopen(IMAGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(dlerror());
  auto reg = reinterpret_cast<int (*)()>(dlsym(handle, "DllRegisterServer"));
  const int result = reg ? reg() : -1;
  dlclose(handle);
  if (result != 0) throw std::runtime_error("DllRegisterServer failed");
}

class RunningSystem {
 public:
  // `configure` may change the seeded settings files before the plug-in starts.
  explicit RunningSystem(const DemoHomeSettings& settings = {},
                         const std::function<void(const std::filesystem::path&)>& configure = {}) {
    setenv("SNAPWATCH_HOME", home.path().c_str(), 1);
    setenv("SNAPWATCH_CLASSES", (home.path() / "config" / "classes.reg").c_str(), 1);
    HostOptions options;
    options.logOutput = [this](std::string_view line) { lines.emplace_back(line); };
    host = createHost(home.path(), clock, std::move(options));
    for (const char* program : {PLUGIN_PROGRAM, CAPTURE_PROGRAM, ANNOTATION_PROGRAM})
      registerProgram(program);
    registerImageLibrary();
    seedDemoHome(*host, home.path(), settings);
    if (configure) configure(home.path());
    plugin = broker::createObject("hspi_Snapwatch.hspi");
    callMethod(plugin, "RegisterCallback", {host->callback()});
    callMethod(plugin, "InitIO", {int32_t{0}});
  }

  // Releases the plug-in and waits (bounded) until every process of the system has ended.
  ~RunningSystem() {
    plugin.reset();
    loop.runUntil([this] { return systemProcesses(home.path()).empty(); }, kBound);
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
    return loop.runUntil(done, bound);
  }
  bool logged(std::string_view text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  int16_t captureStatus() { return callMethod(plugin, "CaptureStatus").toInteger(); }
  std::string lastImage() const {
    return ProfileFile(home.path() / "config" / "hspi_Snapwatch.ini").read("Thumbs", "LastImageName");
  }
  std::filesystem::path captureFolder() const { return home.path() / "html" / "Capture"; }
  std::vector<std::string> captures() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(captureFolder(), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reports motion and waits until the set it started has ended (the last image recorded and
  // the status back at 0).
  bool motionAndWait(const std::string& sensor) {
    const std::string before = lastImage();
    callMethod(plugin, "MotionDetected", {sensor});
    return waitFor([&] { return lastImage() != before && captureStatus() == 0; });
  }

  TempHomeForTest home;
  broker::EventLoop loop;
  SystemClock clock;
  std::vector<std::string> lines;
  std::shared_ptr<HostObject> host;
  ObjectRef plugin;
};

}  // namespace sw::testing
