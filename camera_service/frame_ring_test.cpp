#include "camera_service/frame_ring.h"

#include <gtest/gtest.h>

namespace sw::cameras {
namespace {

using namespace std::chrono_literals;

SteadyTime at(std::chrono::milliseconds ms) {
  return SteadyTime(std::chrono::seconds(1000) + ms);
}

capture::StreamFrame frame(std::chrono::milliseconds ms, size_t bytes = 100) {
  return {std::make_shared<const std::string>(bytes, 'x'), 640, 480, at(ms)};
}

TEST(FrameRing, TheFrameNearestAMoment) {
  FrameRing ring;
  EXPECT_FALSE(ring.nearest(at(0ms)));
  for (int i = 0; i < 10; ++i)  // 10 frames a second, from 0 to 900 ms
    ring.add(frame(std::chrono::milliseconds(100 * i)));
  struct Case {
    int moment;
    int arrived;
  };
  const Case cases[] = {
      {-500, 0},                                       // before the oldest: the oldest
      {0, 0},    {40, 0},    {50, 0},                  // as near to both: the earlier
      {51, 100}, {449, 400}, {900, 900}, {5000, 900},  // after the newest: the newest
  };
  for (const auto& c : cases) {
    const auto found = ring.nearest(at(std::chrono::milliseconds(c.moment)));
    ASSERT_TRUE(found) << c.moment;
    EXPECT_EQ(found->arrived, at(std::chrono::milliseconds(c.arrived))) << c.moment;
    EXPECT_EQ(found->sequence, static_cast<uint64_t>(c.arrived / 100 + 1)) << c.moment;
  }
}

TEST(FrameRing, KeepsItsSpanAndItsBytes) {
  FrameRing ring({.span = 1000ms, .maxBytes = 1000});
  for (int i = 0; i <= 30; ++i)
    ring.add(frame(std::chrono::milliseconds(100 * i)));
  // The newest at 3000 ms and those of the second before it, but for the one at 2000 ms,
  // which the byte bound took.
  EXPECT_EQ(ring.frames(), 10u);
  EXPECT_EQ(ring.bytes(), 1000u);
  EXPECT_EQ(ring.nearest(at(0ms))->arrived, at(2100ms));

  // The byte bound: large frames leave fewer in the ring, but the newest always stays.
  ring.add(frame(3100ms, 600));
  EXPECT_EQ(ring.frames(), 5u);  // 600 + 4 x 100
  ring.add(frame(3200ms, 5000));
  EXPECT_EQ(ring.frames(), 1u);
  EXPECT_EQ(ring.newest()->jpeg->size(), 5000u);

  // A longer span keeps more from now on.
  ring.setBounds({.span = 10000ms, .maxBytes = 1 << 20});
  for (int i = 33; i < 60; ++i)
    ring.add(frame(std::chrono::milliseconds(100 * i)));
  EXPECT_EQ(ring.frames(), 28u);
}

TEST(FrameRing, NewerFramesByArrival) {
  FrameRing ring;
  EXPECT_FALSE(ring.newerThan(SteadyTime::min()));
  const RingFrame a = ring.add(frame(100ms));
  EXPECT_EQ(ring.newerThan(SteadyTime::min())->sequence, a.sequence);
  EXPECT_FALSE(ring.newerThan(a.arrived));
  // Two frames at the same time, and one from a clock that went back: each after the one
  // before, so that a client that saw one is given the next.
  const RingFrame b = ring.add(frame(100ms));
  const RingFrame c = ring.add(frame(50ms));
  EXPECT_GT(b.arrived, a.arrived);
  EXPECT_GT(c.arrived, b.arrived);
  EXPECT_EQ(ring.newerThan(a.arrived)->sequence, c.sequence);
  EXPECT_EQ(c.sequence, 3u);
}

}  // namespace
}  // namespace sw::cameras
