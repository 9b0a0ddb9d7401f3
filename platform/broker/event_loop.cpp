#include "platform/broker/event_loop.h"

#include <signal.h>

#include "common/fiber_stack.h"
#include "platform/broker/loop_impl.h"

namespace sw::broker {
namespace {

thread_local EventLoop* currentLoop = nullptr;
thread_local kj::WaitScope* currentScope = nullptr;
thread_local FiberScope* currentFiber = nullptr;  // null on the thread's own stack

// Fibers run the handlers of incoming calls and timers, which may do real work (decoding,
// drawing), so they get a generous stack; the pool keeps them for reuse.
constexpr size_t kFiberStack = 1024 * 1024;

// The longest runUntil() waits before it looks at its condition again without being told.
constexpr kj::Duration kRecheckStep = 100 * kj::MILLISECONDS;

// Turns of the loop a fiber yields for "let pending messages run", after the zero-delay timer.
constexpr int kYieldTurns = 4;

void captureChildExitOnce() {
  static bool done = false;
  if (!done) {
    kj::UnixEventPort::captureChildExit();
    // A peer that goes away must give an error on the socket, not end the process.
    signal(SIGPIPE, SIG_IGN);
    done = true;
  }
}

}  // namespace

EventLoop::Impl::Impl(TimeSource time)
    : io((captureChildExitOnce(), kj::setupAsyncIo())), fibers(kFiberStack), tasks(*this) {
  if (time == TimeSource::Manual)
    manualTimer = kj::heap<kj::TimerImpl>(kj::origin<kj::TimePoint>());
}

EventLoop::Impl::~Impl() noexcept(false) {}

kj::Timer& EventLoop::Impl::timer() {
  KJ_IF_MAYBE (manual, manualTimer) {
    return **manual;
  }
  return realTimer();
}

void EventLoop::Impl::runOnFiber(std::function<void()> fn) {
  tasks.add(startFiber([this, fn = std::move(fn)] {
    // A fiber that never got to run is started once more as the loop ends, only to be
    // unwound: the work it carries is dropped, not done.
    if (ending) return;
    try {
      fn();
    } catch (const AutomationError& e) {
      log("error " + std::to_string(e.number()) + " in a callback: " + e.description());
    } catch (const kj::Exception& e) {
      log("error in a callback: " + std::string(e.getDescription().cStr()));
    } catch (const std::exception& e) {
      log(std::string("error in a callback: ") + e.what());
    }
    if (broker) broker->afterCallback();
    notify();
  }));
}

void EventLoop::Impl::notify() {
  auto fulfillers = std::move(waiters);
  waiters.clear();
  for (auto& f : fulfillers)
    f->fulfill();
}

kj::Promise<void> EventLoop::Impl::nextNotification() {
  // Waiters whose wait ended another way are dropped here.
  std::erase_if(waiters, [](auto& f) { return !f->isWaiting(); });
  auto paf = kj::newPromiseAndFulfiller<void>();
  waiters.push_back(kj::mv(paf.fulfiller));
  return kj::mv(paf.promise);
}

void EventLoop::Impl::taskFailed(kj::Exception&& exception) {
  log("event loop task failed: " + std::string(exception.getDescription().cStr()));
}

kj::WaitScope* currentWaitScope() {
  return currentScope;
}

bool onFiber() {
  return currentFiber != nullptr;
}

FiberScope::FiberScope(kj::WaitScope& scope, FiberState& state) : scope_(scope), state_(state) {
  state_.stack = enterFiberStack(kFiberStack);
  previous_ = currentFiber;
  currentFiber = this;
  currentScope = &scope_;
}

FiberScope::~FiberScope() {
  handBack();
}

void FiberScope::suspend() {
  // The sanitizer keeps this stack as the one in use until the switch away from it is done.
  state_.waiting = true;
  handBack();
}

void FiberScope::resume() {
  state_.waiting = false;
  previous_ = currentFiber;
  currentFiber = this;
  currentScope = &scope_;
  useFiberStack(state_.stack);
}

void FiberScope::handBack() {
  currentFiber = previous_;
  if (previous_) {
    currentScope = &previous_->scope_;
    useFiberStack(previous_->state_.stack);
  } else {
    currentScope = currentLoop ? &currentLoop->impl().io.waitScope : nullptr;
  }
}

ScopeRestore::ScopeRestore() : scope_(currentScope), fiber_(currentFiber) {
  if (!scope_) raiseError(kErrInternal, "No event loop on this thread", "broker");
  // A fiber that waits gives control back to the loop on the thread's stack, where the loop's own
  // scope is current until the fiber resumes.
  if (fiber_) fiber_->suspend();
}

ScopeRestore::~ScopeRestore() {
  resume();
}

void ScopeRestore::resume() {
  if (!fiber_ || resumed_) return;
  resumed_ = true;
  fiber_->resume();
}

void waitFor(kj::Promise<void>&& promise) {
  ScopeRestore restore;
  try {
    restore.resuming(kj::mv(promise)).wait(restore.scope());
  } catch (const kj::Exception& e) {
    throw toAutomationError(e);
  }
}

AutomationError toAutomationError(const kj::Exception& e) {
  if (e.getType() == kj::Exception::Type::DISCONNECTED) {
    log(std::string("connection lost: ") + e.getDescription().cStr());
    return AutomationError(kErrServerUnavailable);
  }
  return AutomationError(kErrAutomation,
                         std::string("Automation error: ") + e.getDescription().cStr(), "broker");
}

// ---------------------------------------------------------------------------------------------

EventLoop::EventLoop(TimeSource time) {
  if (currentLoop) raiseError(kErrInternal, "This thread already has an event loop", "broker");
  impl_ = std::make_unique<Impl>(time);
  currentLoop = this;
  currentScope = &impl_->io.waitScope;
}

EventLoop::~EventLoop() {
  // The broker's connections and objects go first: their destructors may still use timers.
  impl_->broker.reset();
  // A timer that outlives its loop is left stopped and no longer refers to it.
  for (TimerState* t : impl_->timers) {
    t->pending = nullptr;
    t->active = false;
    t->loop = nullptr;
  }
  // Work posted and never run is dropped now, on fibers that hand the thread back to no loop:
  // the loop is no longer the thread's while it is being destroyed.
  impl_->ending = true;
  currentLoop = nullptr;
  impl_.reset();
  // The fibers are gone (those still waiting were unwound just now).
  forgetFiberStacks();
  currentScope = nullptr;
}

EventLoop& EventLoop::current() {
  if (!currentLoop) raiseError(kErrInternal, "No event loop on this thread", "broker");
  return *currentLoop;
}

bool EventLoop::exists() {
  return currentLoop != nullptr;
}

void EventLoop::advanceTime(std::chrono::milliseconds delta) {
  KJ_IF_MAYBE (manual, impl_->manualTimer) {
    (*manual)->advanceTo((*manual)->now() + delta.count() * kj::MILLISECONDS);
  } else {
    raiseError(kErrInternal, "advanceTime needs a loop with manual time", "broker");
  }
  doEvents();
}

bool EventLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // The clock itself: the loop's timers only learn the time when the loop runs, which it may
  // not have done for a while.
  const kj::MonotonicClock& clock = kj::systemPreciseMonotonicClock();
  // Far enough for "no bound" and safe from overflow.
  const auto capped = std::min<int64_t>(bound.count(), int64_t(1) << 40);
  const kj::TimePoint deadline = clock.now() + capped * kj::MILLISECONDS;
  for (;;) {
    doEvents();
    if (done()) return true;
    const kj::TimePoint now = clock.now();
    if (now >= deadline) return false;
    // Wakes when a callback has run, at the deadline, or after a safety step for a condition
    // changed some other way.
    const kj::Duration step = std::min(deadline - now, kRecheckStep);
    waitFor(impl_->nextNotification().exclusiveJoin(impl_->realTimer().afterDelay(step)));
  }
}

kj::AsyncIoContext& EventLoop::asyncIo() {
  return impl_->io;
}

kj::Timer& EventLoop::timer() {
  return impl_->timer();
}

void EventLoop::post(std::function<void()> fn) {
  impl_->runOnFiber(std::move(fn));
}

void EventLoop::watchChild(pid_t pid, std::function<void(int)> onExit) {
  auto watched = kj::heap<kj::Maybe<pid_t>>(pid);
  auto& ref = *watched;
  Impl* impl = impl_.get();
  impl_->tasks.add(impl_->io.unixEventPort.onChildExit(ref)
                       .then([impl, onExit = std::move(onExit)](int status) {
                         impl->runOnFiber([onExit, status] { onExit(status); });
                       })
                       .attach(kj::mv(watched)));
}

void doEvents() {
  if (!currentLoop) return;
  EventLoop::Impl& impl = currentLoop->impl();
  if (!onFiber()) {
    impl.io.waitScope.poll();
    return;
  }
  // poll() is not allowed on a fiber: yield to the loop instead, long enough for it to look at
  // I/O and timers once and to run what that made ready.
  waitFor(impl.realTimer().afterDelay(0 * kj::MILLISECONDS));
  for (int i = 0; i < kYieldTurns; ++i)
    waitFor(kj::evalLater([] {}));
}

// ---------------------------------------------------------------------------------------------

struct Timer::State : TimerState {};

Timer::Timer() : state_(std::make_shared<State>()) {}

Timer::~Timer() {
  stop();
  if (state_->loop) state_->loop->timers.erase(state_.get());
}

void Timer::start(std::chrono::milliseconds delay, std::function<void()> callback) {
  stop();
  EventLoop::Impl& loop = EventLoop::current().impl();
  if (state_->loop != &loop) {
    if (state_->loop) state_->loop->timers.erase(state_.get());
    state_->loop = &loop;
    loop.timers.insert(state_.get());
  }
  const uint64_t generation = ++state_->generation;
  state_->active = true;
  state_->callback = std::move(callback);
  std::weak_ptr<State> weak = state_;
  state_->pending = loop.timer()
                        .afterDelay(std::max<int64_t>(delay.count(), 0) * kj::MILLISECONDS)
                        .then([weak, generation, &loop] {
                          auto s = weak.lock();
                          if (!s || s->generation != generation) return;
                          s->active = false;
                          // The callback runs on its own fiber, outside this promise, so it may
                          // restart or destroy the timer. A stop() before it runs still cancels it.
                          loop.runOnFiber([weak, generation, callback = s->callback] {
                            auto s = weak.lock();
                            if (!s || s->generation != generation) return;
                            s.reset();
                            callback();
                          });
                        })
                        .eagerlyEvaluate([](kj::Exception&& e) {
                          log("timer failed: " + std::string(e.getDescription().cStr()));
                        });
}

void Timer::stop() {
  ++state_->generation;
  state_->active = false;
  state_->pending = nullptr;
}

bool Timer::active() const {
  return state_->active;
}

}  // namespace sw::broker
