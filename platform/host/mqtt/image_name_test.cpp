/*
 * Checks the picture-name parser against a table of names, and the local-time formatter under two
 * time zones. The first test gives isImageOf names with and without image letters, capture names
 * that themselves hold "_", and names that fail on extension, stamp or suffix. The second reads a
 * stamp out of a name and formats it in zones whose offsets change with the season.
 */
#include "platform/host/mqtt/image_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace sw::mqtt {
namespace {

TEST(ImageName, PicturesOfACaptureName) {
  const struct {
    const char* file;
    const char* captureName;
    bool is;
  } cases[] = {
      {"Porch_2026-07-01_14-05-09.jpg", "Porch", true},
      {"Porch_2026-07-01_14-05-09a.jpg", "Porch", true},
      {"Porch_2026-07-01_14-05-09b.jpg", "Porch", true},
      {"Porch_2026-07-01_14-05-09~01b.jpg", "Porch", true},
      {"Porch_2026-07-01_14-05-09~02z00028.jpg", "Porch", true},
      {"Front Door_2026-07-01_14-05-09.jpg", "Front Door", true},
      {"Porch_2_2026-07-01_14-05-09.jpg", "Porch_2", true},
      // Another capture name, or one that only starts the same.
      {"Porch_2_2026-07-01_14-05-09.jpg", "Porch", false},
      {"Porches_2026-07-01_14-05-09.jpg", "Porch", false},
      {"Hall_2026-07-01_14-05-09.jpg", "Porch", false},
      // Not a picture name: the writer's temporary file, a thumbnail, a broken stamp.
      {".Porch_2026-07-01_14-05-09.jpg.123.part", "Porch", false},
      {"Porch_2026-07-01_14-05-09.jpeg", "Porch", false},
      {"Porch_2026-13-01_14-05-09.jpg", "Porch", false},
      {"Porch_2026-07-01 14-05-09.jpg", "Porch", false},
      {"Porch_2026-07-01_14-05-09_thumb.jpg", "Porch", false},
      {"Porch.jpg", "Porch", false},
  };
  // The streamed text names the failing file and capture name, since the table loop has no trace
  // of its own.
  for (const auto& c : cases)
    EXPECT_EQ(isImageOf(c.file, c.captureName), c.is) << c.file << " of " << c.captureName;
}

TEST(ImageName, CaptureTimeAsIsoWithTheOffsetOfThatDay) {
  // The capture name "Porch_2" holds a "_", yet the stamp is still found, because the search for
  // it starts from the end of the name.
  const auto time = captureTimeOf("Porch_2_2026-07-01_14-05-09b.jpg");
  ASSERT_TRUE(time);
  EXPECT_EQ(time->year, 2026);
  EXPECT_EQ(time->second, 9);
  EXPECT_EQ(captureTimeOf("Porch.jpg"), std::nullopt);

  // A zone with summer time: winter and summer offsets differ.
  const char* saved = std::getenv("TZ");
  // The value is copied before setenv runs, because the pointer getenv returned need not stay
  // valid once TZ changes.
  const std::string before = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  // tzset makes the C library read the new TZ before the mktime and localtime_r calls inside
  // isoLocalTime.
  tzset();
  EXPECT_EQ(isoLocalTime(*time), "2026-07-01T14:05:09+02:00");
  EXPECT_EQ(isoLocalTime({2026, 1, 15, 8, 0, 0}), "2026-01-15T08:00:00+01:00");
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(isoLocalTime({2026, 1, 15, 8, 0, 0}), "2026-01-15T08:00:00-05:00");
  // The earlier TZ is put back, or removed if there was none, so later tests in the same process
  // see the zone they started with.
  if (saved)
    setenv("TZ", before.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace sw::mqtt
