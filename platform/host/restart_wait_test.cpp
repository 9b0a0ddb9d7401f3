#include "platform/host/restart_wait.h"

#include <gtest/gtest.h>

#include "common/automation_date.h"

namespace sw {
namespace {

TEST(RestartWait, QuickEndsWaitLongerEachTimeUpToTheCeilingAndALongRunResetsThem) {
  ManualClock clock;
  RestartWait wait({.first = 2, .ceiling = 30, .longRun = 60});
  // Each step: seconds the plug-in runs after its start, then the wait expected.
  const struct {
    double ran;
    double expected;
  } steps[] = {
      {1, 2},  {1, 4}, {5, 8}, {1, 16}, {1, 30}, {1, 30},  // quick ends: doubling, held
      {60, 0},                                             // a long run: at once again
      {1, 2},                                              // and the count starts anew
  };
  for (const auto& step : steps) {
    wait.started(clock.now());
    clock.advanceSeconds(step.ran);
    EXPECT_EQ(wait.ended(clock.now()), step.expected) << step.ran;
    clock.advanceSeconds(step.expected);
  }
  EXPECT_EQ(wait.quickEnds(), 1);
}

TEST(RestartWait, AnEndBeforeAnyStartIsStartedAtOnce) {
  ManualClock clock;
  RestartWait wait;
  EXPECT_EQ(wait.ended(clock.now()), 0);
}

TEST(RestartWait, ManyQuickEndsStayAtTheCeiling) {
  ManualClock clock;
  RestartWait wait({.first = 2, .ceiling = 300, .longRun = 60});
  double last = 0;
  for (int i = 0; i < 2000; ++i) {
    wait.started(clock.now());
    last = wait.ended(clock.now());
  }
  EXPECT_EQ(last, 300);
}

}  // namespace
}  // namespace sw
