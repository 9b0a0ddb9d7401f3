// A camera's last seconds of frames, each kept as its JPEG with the monotonic time it arrived:
// the newest for live pictures, the one nearest a moment for the picture of a trigger. Bounded
// by time (frames older than the newest by more than the span are dropped) and by bytes. One
// thread adds (the camera's), any thread reads.
//
//   FrameRing ring({.span = 5s});
//   ring.add(frame);                      // on the camera's thread
//   auto picture = ring.nearest(trigger);  // elsewhere
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/capture/capture_device.h"

namespace sw::cameras {

using capture::SteadyTime;

struct RingFrame {
  uint64_t sequence = 0;  // from 1, one more for each frame the ring was given
  SteadyTime arrived{};
  int32_t width = 0;
  int32_t height = 0;
  std::shared_ptr<const std::string> jpeg;
};

struct RingBounds {
  std::chrono::milliseconds span{5000};
  size_t maxBytes = size_t{64} << 20;
};

class FrameRing {
 public:
  explicit FrameRing(RingBounds bounds = {}) : bounds_(bounds) {}

  // Keeps `frame` as the newest; gives it as kept, with its sequence number. A frame that did not
  // arrive after the newest (two at once, or a clock that went back) is kept a microsecond after
  // it.
  RingFrame add(const capture::StreamFrame& frame);

  std::optional<RingFrame> newest() const;
  // The newest frame when it arrived after `moment`. (Arrival times go on across the service's
  // restarts, where sequence numbers start again.)
  std::optional<RingFrame> newerThan(SteadyTime moment) const;
  // The frame that arrived nearest to `moment` (the earlier of two as near).
  std::optional<RingFrame> nearest(SteadyTime moment) const;

  size_t frames() const;
  size_t bytes() const;
  RingBounds bounds() const;
  void setBounds(RingBounds bounds);

 private:
  void trim();  // with mutex_ held

  mutable std::mutex mutex_;
  RingBounds bounds_;
  std::deque<RingFrame> frames_;
  size_t bytes_ = 0;
  uint64_t sequence_ = 0;
};

}  // namespace sw::cameras
