/*
 * Tests setOf on names with letters, numbered images and "~" sets, and tests recentPictures on a
 * temporary folder that holds two sets taken in the same second.
 */
#include "platform/host/web/recent_pictures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/temp_home_for_test.h"

namespace sw::web {
namespace {

using ::testing::ElementsAre;

TEST(RecentPictures, TheSetAPictureBelongsTo) {
  struct Case {
    const char* file;
    const char* set;
  };
  const Case cases[] = {
      {"Porch_2026-01-02_10-00-00.jpg", "Porch_2026-01-02_10-00-00"},
      {"Porch_2026-01-02_10-00-00b.jpg", "Porch_2026-01-02_10-00-00"},
      {"Porch_2026-01-02_10-00-00z00028.jpg", "Porch_2026-01-02_10-00-00"},
      {"Porch_2026-01-02_10-00-00~01a.jpg", "Porch_2026-01-02_10-00-00~01"},
      {"Porch_2026-01-02_10-00-00~12.jpg", "Porch_2026-01-02_10-00-00~12"},
      {"Hall_2026-01-02_10-00-00.jpg", ""},  // another camera's
      {"Porch_latest.jpg", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setOf("Porch", c.file), c.set) << c.file;
}

TEST(RecentPictures, NewestFirstAndTheLastSetInTheOrderTaken) {
  TempHomeForTest home;
  PictureLibrary library(home.path());
  const PictureCamera camera{"Outside Porch Cam", home.path(), "Porch"};
  // An empty folder gives no pictures at all.
  EXPECT_TRUE(recentPictures(library, camera, 3).newest.empty());
  for (const char* name :
       {"Porch_2026-01-02_10-00-00.jpg", "Porch_2026-01-02_10-00-00a.jpg",
        // A second set in the same second, of two.
        "Porch_2026-01-02_10-00-00~01.jpg", "Porch_2026-01-02_10-00-00~01a.jpg", "notes.txt"})
    std::ofstream(home.path() / name) << "x";
  const RecentPictures recent = recentPictures(library, camera, 3);
  std::vector<std::string> newest, set;
  for (const auto& p : recent.newest)
    newest.push_back(p.name);
  for (const auto& p : recent.lastSet)
    set.push_back(p.name);
  // With a count of 3, the plain "10-00-00.jpg" is cut off. The "~01" set lists first because '~'
  // sorts above the letters and '.'.
  EXPECT_THAT(newest,
              ElementsAre("Porch_2026-01-02_10-00-00~01a.jpg", "Porch_2026-01-02_10-00-00~01.jpg",
                          "Porch_2026-01-02_10-00-00a.jpg"));
  // The last set is only the "~01" pair, reversed into the order taken.
  EXPECT_THAT(set,
              ElementsAre("Porch_2026-01-02_10-00-00~01.jpg", "Porch_2026-01-02_10-00-00~01a.jpg"));
  // taken comes from the stamp alone, so the set suffix does not change it.
  EXPECT_EQ(recent.lastSet[0].taken, "2026-01-02 10:00:00");
}

}  // namespace
}  // namespace sw::web
