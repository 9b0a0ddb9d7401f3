// How long a camera whose stream failed waits before it is opened again: 1 s after the first
// failure, then twice as long after each failure in a row, at most 30 s; a stream that ran
// starts again from 1 s.
//
//   ReconnectDelay delay;
//   timer.start(delay.next(), [&] { open(); });  // 1 s, 2 s, 4 s ... 30 s
//   delay.reset();                               // the stream runs
#pragma once

#include <chrono>

namespace sw::cameras {

class ReconnectDelay {
 public:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::seconds kLongest{30};

  // The wait before the next try; each call counts one failure more.
  std::chrono::milliseconds next();
  void reset() { failures_ = 0; }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

}  // namespace sw::cameras
