/*
 * Checks the delays 1, 2, 4, 8 and 16 s, then the 30 s ceiling where 32 s would come. A hundred
 * more calls stay at 30 s, and reset starts again from 1 s.
 */
#include "camera_service/reconnect_delay.h"

#include <gtest/gtest.h>

namespace sw::cameras {
namespace {

TEST(ReconnectDelay, DoublesFromOneSecondUpToThirty) {
  ReconnectDelay delay;
  const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (int seconds : expected)
    EXPECT_EQ(delay.next(), std::chrono::seconds(seconds));
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(delay.next(), std::chrono::seconds(30));  // no overflow however long
  delay.reset();
  EXPECT_EQ(delay.next(), std::chrono::seconds(1));
  EXPECT_EQ(delay.failures(), 1);
}

}  // namespace
}  // namespace sw::cameras
