/*
 * Steps the gate one frame: it counts the current run of above frames, drops motion to quiet once
 * no above frame has come for quietTime, and fires an event when the gate is quiet and the run
 * reaches minFrames.
 */
#include "camera_service/detection/event_gate.h"

namespace sw::detection {

EventGate::Step EventGate::next(bool above, Clock::time_point time, int minFrames,
                                std::chrono::milliseconds quietTime) {
  aboveRun_ = above ? aboveRun_ + 1 : 0;
  Step step;
  if (value_ == MotionValue::Motion) {
    if (above) lastAbove_ = time;
    if (!above && time - lastAbove_ >= quietTime) value_ = MotionValue::Quiet;
  }
  if (value_ == MotionValue::Quiet && aboveRun_ >= minFrames) {
    step.event = true;
    value_ = MotionValue::Motion;
    lastAbove_ = time;
  }
  step.value = value_;
  return step;
}

}  // namespace sw::detection
