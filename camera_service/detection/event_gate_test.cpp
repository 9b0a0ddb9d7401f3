/*
 * Drives EventGate with tables of frames 100 ms apart, written as strings, and compares the events
 * and values it gives frame by frame. A separate case checks that restartCount throws away a run
 * already under way.
 */
#include "camera_service/detection/event_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace sw::detection {
namespace {

using namespace std::chrono_literals;

// Frames 100 ms apart. Each case: the frames above the threshold as a text of '#' (above) and
// '.' (below); the events expected as '!' at their frames, and the value as '1' or '0'.
struct GateCase {
  const char* name;
  int minFrames;
  std::chrono::milliseconds quietTime;
  std::string above;
  std::string events;
  std::string values;
};

TEST(EventGate, FramesInARowMakeAnEventAndTheQuietTimeEndsIt) {
  // For "two in a row", frames 2 to 4 are above. The event fires at frame 3, the second of the
  // run, and the last above frame is frame 4 at 400 ms. The first below frame at least 500 ms
  // later is frame 9 at 900 ms, so the value is 1 for frames 3 to 8.
  const GateCase cases[] = {
      {"two in a row", 2, 500ms,  //
       "..###.........", "...!..........", "00011111100000"},
      {"one frame enough", 1, 500ms,  //
       "..#...........", "..!...........", "00111110000000"},
      {"a run broken before its end", 3, 500ms,  //
       "..##.###......", ".......!......", "00000001111100"},
      {"motion going on holds the value", 2, 300ms,  //
       "##.#.#.#......", ".!............", "01111111110000"},
      {"a second event only after the quiet time", 1, 300ms,  //
       "#..#...#......", "!......!......", "11111101110000"},
      {"no quiet time: quiet at the first frame below", 1, 0ms,  //
       "#.#.##.", "!.!.!..", "1010110"},
      {"never above", 1, 0ms,  //
       ".......", ".......", "0000000"},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EventGate gate;
    std::string events, values;
    for (size_t f = 0; f < c.above.size(); ++f) {
      const auto step =
          gate.next(c.above[f] == '#', Clock::time_point{} + f * 100ms, c.minFrames, c.quietTime);
      events += step.event ? '!' : '.';
      values += step.value == MotionValue::Motion ? '1' : '0';
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(values, c.values);
  }
}

TEST(EventGate, ARestartedCountNeedsTheFramesAgain) {
  EventGate gate;
  const auto t = [](int f) { return Clock::time_point{} + f * 100ms; };
  // With minFrames 2, one above frame fires nothing. After the restart, t(1) is the first of a new
  // run, and t(2) is its second and fires.
  EXPECT_FALSE(gate.next(true, t(0), 2, 1s).event);
  gate.restartCount();
  EXPECT_FALSE(gate.next(true, t(1), 2, 1s).event);
  EXPECT_TRUE(gate.next(true, t(2), 2, 1s).event);
  EXPECT_EQ(gate.value(), MotionValue::Motion);
}

}  // namespace
}  // namespace sw::detection
