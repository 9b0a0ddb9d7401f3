#include "platform/host/web/login_throttle.h"

#include <gtest/gtest.h>

namespace sw::web {
namespace {

TEST(LoginThrottle, FreeTriesThenADoublingWaitPerClient) {
  ManualClock clock;
  LoginThrottle throttle(clock, {.freeFailures = 5, .firstWait = 1, .ceiling = 8});
  // The wait after each failure of one client: after 5 wrong passwords it waits 1 s.
  const double waits[] = {0, 0, 0, 0, 1, 2, 4, 8, 8};
  for (double expected : waits) {
    ASSERT_NEAR(throttle.secondsToWait("10.0.0.1"), 0, 1e-6);
    throttle.failed("10.0.0.1");
    EXPECT_NEAR(throttle.secondsToWait("10.0.0.1"), expected, 1e-6);
    EXPECT_EQ(throttle.secondsToWait("10.0.0.2"), 0);  // another client is not slowed
    clock.advanceSeconds(expected);
  }
  throttle.failed("10.0.0.1");
  clock.advanceSeconds(3);
  EXPECT_NEAR(throttle.secondsToWait("10.0.0.1"), 5, 1e-6);
  // A good password ends it.
  throttle.succeeded("10.0.0.1");
  EXPECT_EQ(throttle.secondsToWait("10.0.0.1"), 0);
}

TEST(LoginThrottle, AClientLeftAloneStartsAnewAndTheTableStaysBounded) {
  ManualClock clock;
  LoginThrottle throttle(clock, {.freeFailures = 2, .firstWait = 10, .forget = 60, .capacity = 3});
  throttle.failed("a");
  throttle.failed("a");
  EXPECT_NEAR(throttle.secondsToWait("a"), 10, 1e-6);
  clock.advanceSeconds(60);
  EXPECT_EQ(throttle.secondsToWait("a"), 0);
  throttle.failed("a");
  EXPECT_EQ(throttle.secondsToWait("a"), 0);  // the first failure again

  for (const char* client : {"b", "c", "d", "e"}) {
    throttle.failed(client);
    throttle.failed(client);
  }
  // Room was made; the newest client is still slowed.
  EXPECT_GT(throttle.secondsToWait("e"), 0);
}

}  // namespace
}  // namespace sw::web
