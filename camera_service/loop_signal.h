// Wakes the process's event loop from another thread: a camera's thread says that something
// happened (the stream opened, failed, ended), and the loop runs the handler at its next turn.
// Raises that come while the handler has not run yet are handled by one run; the handler looks
// at what the threads left for it.
//
//   LoopSignal signal([this] { takeEvents(); });   // on the loop's thread
//   auto raise = signal.raiser();                  // for the other thread
//   std::thread([raise] { ...; raise(); });
#pragma once

#include <functional>
#include <memory>

namespace sw::cameras {

class LoopSignal {
 public:
  // `handler` runs on the calling thread's EventLoop, never inside raise().
  explicit LoopSignal(std::function<void()> handler);
  // The handler does not run any more; raisers still held do nothing.
  ~LoopSignal();
  LoopSignal(const LoopSignal&) = delete;
  LoopSignal& operator=(const LoopSignal&) = delete;

  // Callable from any thread, also after the signal has gone.
  std::function<void()> raiser() const;

  struct Shared;
  struct Waiting;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Waiting> waiting_;
};

}  // namespace sw::cameras
