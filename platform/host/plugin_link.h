// The host's hold on its plug-in: the plug-in object made through the object broker, the host's
// calls into it, each with a bound, and the plug-in's end.
//
//   PluginLink plugin(loop, "hspi_Snapwatch.hspi", {.call = 30s, .end = 5s}, log);
//   std::string started = plugin.start(host->callback());  // RegisterCallback, InitIO
//   plugin.call("name");                                    // the poll
//   plugin.call("SelectMenu", {text}, PluginLink::Wait::ForAPerson);
//   plugin.stop();                                          // ShutdownIO, release, end
//
// Each call runs on a fiber of its own while the caller waits on the loop, which keeps serving
// the plug-in's calls into the host. A bounded call without an answer within its bound ends
// the plug-in's process at once (SIGKILL): its connection drops, the call fails with 462, and
// ended() becomes true, so the host's poll starts the plug-in again as after a crash. Bounds
// are measured on the loop's time source.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"
#include "platform/host/watched_process.h"

namespace sw {

namespace broker {
class EventLoop;
}

struct PluginBounds {
  // A call of the host into the plug-in. Long enough for the plug-in's own waits, such as
  // three tries of an X10 command one second apart for each camera it switches.
  std::chrono::milliseconds call{30000};
  // ShutdownIO, and each step of ending a process: by itself, after SIGTERM, after SIGKILL.
  std::chrono::milliseconds end{5000};
  bool operator==(const PluginBounds&) const = default;
};

class PluginLink {
 public:
  using Log = std::function<void(const std::string& message)>;

  // `loop` must outlive the link.
  PluginLink(broker::EventLoop& loop, std::string progId, PluginBounds bounds, Log log);
  ~PluginLink();
  PluginLink(const PluginLink&) = delete;
  PluginLink& operator=(const PluginLink&) = delete;

  // True while the host holds a plug-in object.
  bool held() const { return object_ != nullptr; }
  // True when a plug-in is held and its process has ended: it crashed, ended itself, or was
  // ended for not answering.
  bool ended() const;
  // The held plug-in's process; 0 when none (also for a plug-in served in-process).
  pid_t processId() const;
  // The calls into the plug-in that have not ended yet, those of callers that stopped waiting
  // included.
  size_t callsInFlight() const { return *inFlight_; }

  // Creates the plug-in, hands it `callback` (RegisterCallback) and starts its I/O (InitIO);
  // gives InitIO's text. A plug-in held before is dropped first (its process, should it still
  // run, is ended). Raises the error of the step that failed, and then holds nothing; raises
  // 429 after stop().
  std::string start(const ObjectRef& callback);

  enum class Wait {
    Bounded,     // the call bound applies
    ForAPerson,  // no bound: the call may show a modal window and wait until it is closed
  };
  // Calls `member` of the plug-in. Raises the plug-in's own error, or 462 when none is held,
  // when it has no answer within the bound (its process is then ended) or when it has ended.
  Variant call(std::string_view member, Args args = {}, Wait wait = Wait::Bounded);

  // The host's stop: ShutdownIO within the end bound; the object released; then the plug-in's
  // process and the processes it started get the end bound to end by themselves, are asked
  // with SIGTERM, and are forced with SIGKILL after another end bound (a plug-in that did not
  // answer ShutdownIO is asked at once). Waits, bounded, for the calls still in flight. Nothing
  // can be started afterwards.
  void stop();

 private:
  struct Pending;
  std::shared_ptr<Pending> post(std::string_view member, Args args);
  // Runs the loop until `done()` or until `bound` has passed on the loop's time source.
  bool waitWithin(const std::function<bool()>& done, std::chrono::milliseconds bound);
  enum class Start { WaitFirst, AskAtOnce };
  void endProcesses(std::vector<WatchedProcess>& processes, Start start);
  std::string seconds(std::chrono::milliseconds bound) const;

  broker::EventLoop& loop_;
  std::string progId_;
  PluginBounds bounds_;
  Log log_;
  ObjectRef object_;
  std::optional<WatchedProcess> process_;
  std::shared_ptr<size_t> inFlight_ = std::make_shared<size_t>(0);
  bool stopped_ = false;
};

}  // namespace sw
