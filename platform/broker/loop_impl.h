// Internal: the state behind EventLoop, shared by the broker's sources.
#pragma once

#include <kj/async-io.h>
#include <kj/async-unix.h>
#include <kj/async.h>
#include <kj/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/automation_error.h"
#include "common/fiber_stack.h"
#include "platform/broker/event_loop.h"

namespace sw::broker {

// What the broker keeps on a loop (connections, exports, proxies); made on first use.
struct LoopExtension {
  virtual ~LoopExtension() = default;
  // After each callback the loop ran on a fiber: what it released may have been the last object.
  virtual void afterCallback() {}
};

void log(std::string_view line);

struct TimerState {
  EventLoop::Impl* loop = nullptr;
  kj::Maybe<kj::Promise<void>> pending;
  uint64_t generation = 0;
  bool active = false;
  std::function<void()> callback;
};

struct EventLoop::Impl : private kj::TaskSet::ErrorHandler {
  explicit Impl(TimeSource time);
  ~Impl() noexcept(false);

  kj::AsyncIoContext io;
  kj::Maybe<kj::Own<kj::TimerImpl>> manualTimer;
  kj::Timer& realTimer() { return io.provider->getTimer(); }
  kj::Timer& timer();  // what Timer objects use
  kj::FiberPool fibers;
  kj::TaskSet tasks;
  std::unordered_set<TimerState*> timers;
  std::unique_ptr<LoopExtension> broker;

  // Starts `fn` on a fiber; errors go to the log.
  void runOnFiber(std::function<void()> fn);

  // runUntil() looks at its condition again when a callback has run: user code (which is what
  // changes conditions) runs in callbacks, which call notify() when they end.
  std::vector<kj::Own<kj::PromiseFulfiller<void>>> waiters;
  void notify();
  kj::Promise<void> nextNotification();
  void taskFailed(kj::Exception&& exception) override;
};

// The wait scope code on this thread must wait on: the loop's own at top level, a fiber's inside
// one. Null when the thread has no loop.
kj::WaitScope* currentWaitScope();
bool onFiber();

// Sets the current wait scope for the life of a fiber's body.
class FiberScope {
 public:
  explicit FiberScope(kj::WaitScope& scope);
  ~FiberScope();

 private:
  kj::WaitScope* saved_;
  FiberStackMark mark_;  // lets the sanitizer forget frames unwound by exceptions here
};

// Waits for `promise` on the current wait scope, serving incoming calls meanwhile. A transport
// failure becomes an AutomationError (462 for a lost connection).
template <class T>
T waitFor(kj::Promise<T>&& promise);
void waitFor(kj::Promise<void>&& promise);

AutomationError toAutomationError(const kj::Exception& e);

// --- templates ---
void checkCanWait(kj::WaitScope*& scope);
class ScopeRestore {
 public:
  ScopeRestore();
  ~ScopeRestore();
  kj::WaitScope& scope() { return *scope_; }

 private:
  kj::WaitScope* scope_;
};

template <class T>
T waitFor(kj::Promise<T>&& promise) {
  ScopeRestore restore;
  try {
    return promise.wait(restore.scope());
  } catch (const kj::Exception& e) {
    forgetUnwoundFrames();
    throw toAutomationError(e);
  }
}

}  // namespace sw::broker
