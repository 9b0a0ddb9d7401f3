/*
 * Checks the log line form both ways, the microsecond text of monotonic times with malformed
 * inputs, and the paths built from a home.
 */
#include "camera_service/service_link.h"

#include <gtest/gtest.h>

namespace sw::cameras {
namespace {

TEST(ServiceLink, LogLinesBothWays) {
  struct Case {
    int32_t level;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {2, "Camera \"Porch\": streaming", "2 Camera \"Porch\": streaming"},
      {3, "two\nlines\r", "3 two lines "},  // one line whatever the message holds
      {9, "high", "4 high"},
      {-1, "low", "0 low"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logLine(c.level, c.message), c.line);
    const auto back = parseLogLine(c.line);
    // Only the level is compared, because a message with line breaks does not come back the same;
    // a clamped level comes back clamped.
    EXPECT_EQ(back.level, c.level < 0 ? 0 : c.level > 4 ? 4 : c.level);
  }
  // Output that is no log line of the service (a library's) is taken as it is, at Info.
  for (const char* other : {"listening on unix:0", "5 five", "3x", ""}) {
    // "5 five" has a digit above 4, "3x" has no blank after its digit, and "" is shorter than two
    // characters.
    EXPECT_EQ(parseLogLine(other).level, 2) << other;
    EXPECT_EQ(parseLogLine(other).message, other);
  }
}

TEST(ServiceLink, MicrosecondsOfTheMonotonicClock) {
  const auto t = std::chrono::steady_clock::time_point(std::chrono::microseconds(123456789));
  EXPECT_EQ(microsecondsText(t), "123456789");
  EXPECT_EQ(parseMicroseconds("123456789"), t);
  // Each case is rejected: an empty string, trailing text, a leading blank, an exponent, and a
  // value too large for int64.
  for (const char* bad : {"", "12x", " 12", "1e5", "99999999999999999999999"})
    EXPECT_FALSE(parseMicroseconds(bad)) << bad;
}

TEST(ServiceLink, PlacesInTheHome) {
  EXPECT_EQ(serviceAddress("/srv/home"), "unix:/srv/home/data/cameras.sock");
  EXPECT_EQ(serviceTokenFile("/srv/home"), std::filesystem::path("/srv/home/data/cameras.token"));
}

}  // namespace
}  // namespace sw::cameras
