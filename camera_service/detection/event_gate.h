// When a detector's scores become events: an event when the score has been above the threshold
// for `minFrames` frames in a row; the value then stays motion until the score has stayed below
// for `quietTime`, and only then can the next event fire. Times are the frames' own.
//
//   EventGate gate;
//   const EventGate::Step s = gate.next(score > threshold, frameTime, settings.minFrames,
//                                       settings.quietTime);
//   if (s.event) reportMotion();
#pragma once

#include <chrono>

namespace sw::detection {

using Clock = std::chrono::steady_clock;

enum class MotionValue { Quiet = 0, Motion = 1 };

class EventGate {
 public:
  struct Step {
    bool event = false;  // an event fired with this frame
    MotionValue value = MotionValue::Quiet;
  };

  // One frame: whether its score was above the threshold (false for a frame that cannot count,
  // such as one while the background is learnt).
  Step next(bool above, Clock::time_point time, int minFrames, std::chrono::milliseconds quietTime);
  // The frames above the threshold are counted again from the next one.
  void restartCount() { aboveRun_ = 0; }
  MotionValue value() const { return value_; }

 private:
  int aboveRun_ = 0;
  MotionValue value_ = MotionValue::Quiet;
  Clock::time_point lastAbove_;
};

}  // namespace sw::detection
