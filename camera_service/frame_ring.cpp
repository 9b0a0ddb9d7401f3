/*
 * Keeps the ring's frames in a deque, oldest first, with a running total of their JPEG bytes, all
 * under one mutex. add appends a frame and then trims from the front. The readers lock and return
 * a copy of one frame, which shares its JPEG through the shared pointer. trim runs only with the
 * lock already held.
 */
#include "camera_service/frame_ring.h"

#include <algorithm>

namespace sw::cameras {

RingFrame FrameRing::add(const capture::StreamFrame& frame) {
  std::lock_guard lock(mutex_);
  RingFrame kept;
  // Every add takes a number, including frames that trim drops later; the pre-increment from 0
  // makes the first one 1.
  kept.sequence = ++sequence_;
  // Arrival times only grow, by a microsecond at least: they tell a newer frame from one seen.
  kept.arrived = frames_.empty() ? frame.arrived
                                 : std::max(frame.arrived,
                                            frames_.back().arrived + std::chrono::microseconds(1));
  kept.width = frame.width;
  kept.height = frame.height;
  kept.jpeg = frame.jpeg;
  // A frame without a JPEG counts as zero bytes, the same amount trim subtracts, so bytes_ stays
  // equal to the sum over frames_.
  bytes_ += kept.jpeg ? kept.jpeg->size() : 0;
  frames_.push_back(kept);
  trim();
  return kept;
}

void FrameRing::trim() {
  // Needs frames_ to be non-empty because of back(): add pushes before it calls trim, and
  // setBounds checks first. A frame exactly one span older than the newest stays, since only a
  // strictly larger gap drops it. With a span of 1000 ms and the newest at 3000 ms, the frame at
  // 2000 ms stays.
  const SteadyTime newest = frames_.back().arrived;
  // The newest frame stays whatever its size.
  while (frames_.size() > 1 &&
         (newest - frames_.front().arrived > bounds_.span || bytes_ > bounds_.maxBytes)) {
    bytes_ -= frames_.front().jpeg ? frames_.front().jpeg->size() : 0;
    frames_.pop_front();
  }
}

std::optional<RingFrame> FrameRing::newest() const {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  return frames_.back();
}

std::optional<RingFrame> FrameRing::newerThan(SteadyTime moment) const {
  std::lock_guard lock(mutex_);
  // Arrival times strictly grow, so a caller that passes the arrival of the frame it last saw gets
  // nothing until a newer frame is added.
  if (frames_.empty() || frames_.back().arrived <= moment) return std::nullopt;
  return frames_.back();
}

std::optional<RingFrame> FrameRing::nearest(SteadyTime moment) const {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  // The first frame that arrived at or after the moment, and the one before it.
  const auto after =
      std::lower_bound(frames_.begin(), frames_.end(), moment,
                       [](const RingFrame& f, SteadyTime t) { return f.arrived < t; });
  if (after == frames_.begin()) return *after;
  const auto before = std::prev(after);
  if (after == frames_.end()) return *before;
  // On a tie the earlier frame wins because of <=. With frames at 0 and 100 ms, a moment of 50
  // gives 0 and a moment of 51 gives 100.
  return (moment - before->arrived) <= (after->arrived - moment) ? *before : *after;
}

size_t FrameRing::frames() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

size_t FrameRing::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

RingBounds FrameRing::bounds() const {
  std::lock_guard lock(mutex_);
  return bounds_;
}

void FrameRing::setBounds(RingBounds bounds) {
  std::lock_guard lock(mutex_);
  bounds_ = bounds;
  // A tighter bound drops frames at once. A looser one cannot bring back frames already dropped.
  if (!frames_.empty()) trim();
}

}  // namespace sw::cameras
