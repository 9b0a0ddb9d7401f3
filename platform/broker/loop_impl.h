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
#include <type_traits>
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

struct EventLoop::Impl final : private kj::TaskSet::ErrorHandler {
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
  bool ending = false;  // the loop is being destroyed

  // Starts `fn` on a fiber; errors go to the log.
  void runOnFiber(std::function<void()> fn);

  // Runs `body()` on a fiber of the pool, within a FiberScope.
  template <class Body>
  kj::Promise<void> startFiber(Body&& body);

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

// What a fiber's body and its promise share.
struct FiberState {
  FiberStackBounds stack;  // for the sanitizer (common/fiber_stack.h)
  bool waiting = false;
};

// A fiber's body while it runs: its wait scope is the current one, and the sanitizer knows its
// stack. Whatever ran when the fiber got control (the loop on the thread's stack, or another
// fiber that dropped this one's promise and so had it unwound) gets both back when the fiber
// waits or ends.
class FiberScope {
 public:
  FiberScope(kj::WaitScope& scope, FiberState& state);
  ~FiberScope();
  FiberScope(const FiberScope&) = delete;
  FiberScope& operator=(const FiberScope&) = delete;

  void suspend();  // before a wait
  void resume();   // after it, on the fiber again

 private:
  void handBack();

  kj::WaitScope& scope_;
  FiberState& state_;
  FiberScope* previous_ = nullptr;  // null: the loop
};

// Waits for `promise` on the current wait scope, serving incoming calls meanwhile. A transport
// failure becomes an AutomationError (462 for a lost connection).
template <class T>
T waitFor(kj::Promise<T>&& promise);
void waitFor(kj::Promise<void>&& promise);

AutomationError toAutomationError(const kj::Exception& e);

// --- templates ---

template <class Body>
kj::Promise<void> EventLoop::Impl::startFiber(Body&& body) {
  auto state = std::make_shared<FiberState>();
  auto fiber =
      fibers.startFiber([state, body = std::forward<Body>(body)](kj::WaitScope& ws) mutable {
        FiberScope scope(ws, *state);
        body();
      });
  // When the promise of a waiting fiber is dropped, KJ resumes the fiber to unwind it: the
  // sanitizer must know the stack before the unwinding starts. The branch with this goes first
  // when the join is destroyed; when the fiber has ended it does nothing.
  auto beforeUnwinding = kj::Promise<void>(kj::NEVER_DONE).attach(kj::defer([state] {
    if (state->waiting) useFiberStack(state->stack);
  }));
  return fiber.exclusiveJoin(kj::mv(beforeUnwinding));
}

// Around a wait: on a fiber, what ran before it gets the thread back meanwhile; afterwards the
// fiber's state is brought back.
class ScopeRestore {
 public:
  ScopeRestore();
  ~ScopeRestore();
  ScopeRestore(const ScopeRestore&) = delete;
  ScopeRestore& operator=(const ScopeRestore&) = delete;

  kj::WaitScope& scope() { return *scope_; }

  // `promise`, bringing the fiber's state back the moment the wait ends on the fiber, before
  // its result or error is taken (an error raised with the wrong stack in the sanitizer's view
  // would leave poison behind).
  template <class T>
  kj::Promise<T> resuming(kj::Promise<T>&& promise) {
    if (!fiber_) return kj::mv(promise);
    if constexpr (std::is_void_v<T>) {
      return promise.then([this] { resume(); },
                          [this](kj::Exception&& e) {
                            resume();
                            kj::throwFatalException(kj::mv(e));
                          });
    } else {
      return promise.then(
          [this](T&& value) {
            resume();
            return kj::mv(value);
          },
          [this](kj::Exception&& e) -> T {
            resume();
            kj::throwFatalException(kj::mv(e));
          });
    }
  }

 private:
  void resume();

  kj::WaitScope* scope_;
  FiberScope* fiber_;
  bool resumed_ = false;
};

template <class T>
T waitFor(kj::Promise<T>&& promise) {
  ScopeRestore restore;
  try {
    return restore.resuming(kj::mv(promise)).wait(restore.scope());
  } catch (const kj::Exception& e) {
    throw toAutomationError(e);
  }
}

}  // namespace sw::broker
