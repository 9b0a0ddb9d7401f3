// snapwatch-cameras: the camera service. snapwatch-host starts it, ends it at its own stop and
// starts it again when it ends. It keeps every always-on camera of config/cameras.ini streaming
// into its ring and serves Snapwatch.CameraService to the clients that log in with the token:
//
//   snapwatch-cameras --listen unix:HOME/data/cameras.sock --token-file HOME/data/cameras.token
//
// The home comes from SNAPWATCH_HOME. Its log lines go to standard output ("LEVEL message"),
// where the host reads them into its own log. Started by a host (SNAPWATCH_HOST_PID), it ends
// when that host does, however the host ended.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string_view>

#include "camera_service/camera_service.h"
#include "camera_service/camera_service_object.h"
#include "camera_service/service_link.h"
#include "common/automation_date.h"
#include "common/log.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/capture/capture_device.h"

namespace {

using namespace std::chrono_literals;

// How long the end waits for cameras still connecting to let go.
constexpr auto kEndBound = 3s;

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("SNAPWATCH_HOME"); home && *home) return home;
  return std::filesystem::current_path();
}

// The host that started this process: its end (a crash, SIGKILL) ends this one too.
void endWithTheHost() {
  const char* host = std::getenv("SNAPWATCH_HOST_PID");
  if (!host || !*host) return;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The host may have ended before the line above: the parent is then another process.
  if (::getppid() != static_cast<pid_t>(std::atol(host))) ::_exit(0);
}

bool registering(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.find("regserver") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sw;
  endWithTheHost();
  std::mutex logMutex;
  const cameras::ServiceLog log = [&logMutex](int32_t level, const std::string& message) {
    std::lock_guard lock(logMutex);
    std::cout << cameras::logLine(level, message) << std::endl;
  };
  // The broker's own lines: a refused login matters, every client's connection does not.
  broker::setLogSink([&log](std::string_view line) {
    if (line.find("refused") != std::string_view::npos ||
        line.find("failed") != std::string_view::npos)
      log(kLogWarning, std::string(line));
  });
  // The loop takes SIGTERM (and SIGINT) through its own descriptor: they are blocked before the
  // cameras' threads start, which inherit the mask, so that none of them takes the signal.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  broker::EventLoop loop;
  SystemClock clock;
  std::shared_ptr<cameras::CameraService> service;
  if (!registering(argc, argv)) {
    cameras::CameraServiceOptions options;
    options.home = homeFolder();
    options.makeDevice = capture::makeDevice;
    options.log = log;
    options.clock = &clock;
    service = std::make_shared<cameras::CameraService>(std::move(options));
    service->start();
  }
  const int code = broker::serveClasses(
      argc, argv,
      {{cameras::kCameraServiceProgId, cameras::kCameraServiceClsid,
        [service] { return ObjectRef(std::make_shared<cameras::CameraServiceObject>(service)); },
        "Snapwatch camera service"}});
  // The cameras let go; a connect still running is waited for a moment, not longer.
  service.reset();
  cameras::waitForSessionThreads(kEndBound);
  std::fflush(nullptr);
  ::_exit(code);
}
