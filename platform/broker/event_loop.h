// The process's one event loop: it carries the object broker's connections, one-shot timers and
// "let pending messages run". Construct one EventLoop in main() (serveClasses() makes one when
// there is none) and keep it for the life of the program; everything here runs on its thread.
//
// User code that the loop calls (incoming calls, timer callbacks, posted functions) runs on a
// fiber, so it may call objects in other processes and wait for them; while it waits, the loop
// keeps serving the calls that come in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kj {
struct AsyncIoContext;
class Timer;
}  // namespace kj

namespace sw::broker {

enum class TimeSource {
  System,  // timers follow the monotonic clock
  Manual,  // timers fire only when the program calls advanceTime(): for tests
};

class EventLoop {
 public:
  explicit EventLoop(TimeSource time = TimeSource::System);
  // Drops every connection, then waits (bounded) for the server processes this process started.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The loop of this thread; raises 51 "Internal error" when there is none.
  static EventLoop& current();
  static bool exists();

  // TimeSource::Manual: moves the timers' time on by `delta` and runs what became due.
  void advanceTime(std::chrono::milliseconds delta);

  // Runs the loop until `done()` is true or `bound` has passed on the monotonic clock; true when
  // `done()` became true. `done()` is looked at after each callback the loop has run (incoming
  // call, timer, posted function, child exit) and at least every 100 ms. Inside a fiber it
  // waits the same way, serving incoming calls meanwhile: a modal wait.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

  // Runs `fn` on a fiber at a later turn of the loop (the way to call objects from code the
  // loop runs outside a fiber, such as an I/O callback). An error `fn` raises goes to the log.
  void post(std::function<void()> fn);

  // Calls `onExit(wait status)` on a fiber when the child process `pid` has ended. The child
  // must have been started on this thread just before, with no turn of the loop in between.
  // (The loop reaps its children: do not waitpid() them elsewhere.)
  void watchChild(pid_t pid, std::function<void(int)> onExit);

  // The loop's KJ I/O, for code that serves another protocol on the same loop (the host's
  // HTTP server). Its handlers run outside fibers: to call objects from them, post().
  kj::AsyncIoContext& asyncIo();
  // The timer that Timer objects use, as KJ's: it follows advanceTime() in a loop with manual
  // time, so that such code's time bounds are tested without waiting.
  kj::Timer& timer();

  struct Impl;  // the broker's internals
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// "Let pending messages run": handles the events that are ready (incoming calls, due timers,
// I/O) and returns without waiting for more. Does nothing when the thread has no EventLoop.
void doEvents();

// A one-shot timer on the current EventLoop. Make it a member of the object it calls back:
// destroying the timer cancels it. The callback runs on a fiber; it may restart or destroy
// the timer (and its owner).
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // (Re)starts the timer: `callback` runs once, `delay` from now. An error it raises goes to
  // the log.
  void start(std::chrono::milliseconds delay, std::function<void()> callback);
  void stop();
  bool active() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sw::broker
