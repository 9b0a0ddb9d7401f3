// What the web interface needs of the running host: its objects, calls into the plug-in, the
// state of the plug-in's processes and the log. The host program provides it; tests give their
// own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"

namespace sw {
class HostObject;
namespace broker {
class EventLoop;
}
}  // namespace sw

namespace sw::web {

class LogFeed;

struct ProcessState {
  std::string name;  // "hspi_Snapwatch", "Grabworks", "Annotex", "snapwatch-cameras"
  pid_t pid = 0;     // 0 when not running
  int starts = 0;    // times the host has seen it started
  uint64_t residentKiB = 0;
};

class HostServices {
 public:
  virtual ~HostServices() = default;

  virtual HostObject& hostObject() = 0;
  virtual LogFeed& logFeed() = 0;
  virtual broker::EventLoop& eventLoop() = 0;

  // Runs `fn` on a fiber at a later turn of the loop; the host's stop waits for it to end.
  virtual void onFiber(std::function<void()> fn) = 0;

  enum class Wait {
    Bounded,     // the host's call bound applies
    ForAPerson,  // the call may open a window and wait until it is closed
  };
  // Calls a member of the plug-in; only on a fiber. Raises the plug-in's error, or 462 when the
  // plug-in is not running or did not answer.
  virtual Variant callPlugin(std::string_view member, Args args, Wait wait = Wait::Bounded) = 0;

  // The plug-in's process first, then the servers it started.
  virtual std::vector<ProcessState> processes() = 0;

  // The camera service's object, for the live pictures; only on a fiber. Null when it does not
  // run (or is not reached within a bound).
  virtual ObjectRef cameraService() { return nullptr; }

  // MQTT as the settings page shows it: "off", "connecting" or "connected".
  virtual std::string mqttState() { return "off"; }
  // Starts MQTT again with config/mqtt.ini as it is now (off when it names no broker).
  virtual void restartMqtt() {}

  // True once the host has begun to stop: waits on fibers end.
  virtual bool stopping() const = 0;
};

}  // namespace sw::web
