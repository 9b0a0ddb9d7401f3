// The camera service (snapwatch-cameras) as a process of the host: started with the host, each
// start with a new token in the home, started again when it ends (at once after a long run,
// after a growing wait while it keeps ending soon after its start, as the plug-in), and ended at
// the host's stop: SIGTERM, then SIGKILL after the end bound. Its log lines come on a pipe and
// go to the host's log. The host's own calls (the live pictures) use object(), connected on
// first use over the service's Unix socket.
//
//   CameraServiceProcess cameras(loop, clock, {.home = home, .program = bin / "snapwatch-cameras"},
//                                log);
//   cameras.start();
//   ObjectRef service = cameras.object();  // on a fiber; null while it does not run
//   cameras.stop();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/automation_date.h"
#include "common/variant.h"
#include "platform/host/restart_wait.h"

namespace sw {

namespace broker {
class EventLoop;
}

struct CameraServiceSettings {
  std::filesystem::path home;
  std::filesystem::path program;              // snapwatch-cameras
  std::chrono::milliseconds endBound{5000};   // each step of the stop
  std::chrono::milliseconds callBound{5000};  // connecting to it
  RestartWaitBounds restart;
};

class CameraServiceProcess {
 public:
  // A line of the service's log: a level of common/log.h and the message.
  using Log = std::function<void(int32_t level, const std::string& message)>;

  // `loop` and `clock` must outlive it.
  CameraServiceProcess(broker::EventLoop& loop, const Clock& clock, CameraServiceSettings settings,
                       Log log);
  // Ends the process as stop() does.
  ~CameraServiceProcess();
  CameraServiceProcess(const CameraServiceProcess&) = delete;
  CameraServiceProcess& operator=(const CameraServiceProcess&) = delete;

  // Starts the process; false (logged) when it cannot be started.
  bool start();
  // Starts nothing more; ends the process: SIGTERM, and SIGKILL when it has not ended within
  // the end bound. Waits, bounded, for its end.
  void stop();

  pid_t pid() const;  // 0 when it does not run
  int starts() const;
  // The service's object; only on a fiber. Null when the service does not run or cannot be
  // reached within the call bound (the next call tries again).
  ObjectRef object();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sw
