/*
 * Tests picture names both ways against a table of written names and a list of names that must not
 * parse. It also covers the sort order of one camera's names, which capture name a file belongs
 * to, and the caption texts and stamp time. Image letters past "z", capture names that would leave
 * their folder, the folder separator and the clamping of image counts per set are checked too.
 */
#include "common/picture_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/images_per_set.h"

namespace sw {
namespace {

using ::testing::ElementsAreArray;

// Names as the capture server writes them, and what they say.
struct Written {
  PictureName picture;
  const char* fileName;
};
// Each row is checked both ways, so a row must be exactly what fileName() writes and what parse()
// returns.
const Written kWritten[] = {
    {{"Porch", "2026-12-13_08-05-09", 1, 0}, "Porch_2026-12-13_08-05-09.jpg"},
    {{"Porch", "2026-12-13_08-05-09", 2, 0}, "Porch_2026-12-13_08-05-09a.jpg"},
    {{"Porch", "2026-12-13_08-05-09", 3, 0}, "Porch_2026-12-13_08-05-09b.jpg"},
    {{"Porch", "2026-12-13_08-05-09", 27, 0}, "Porch_2026-12-13_08-05-09z.jpg"},
    {{"Porch", "2026-12-13_08-05-09", 28, 0}, "Porch_2026-12-13_08-05-09z00028.jpg"},
    {{"Porch", "2026-12-13_08-05-09", 100, 0}, "Porch_2026-12-13_08-05-09z00100.jpg"},
    // A second set in the same second: the suffix comes before the letter.
    {{"Porch", "2026-12-13_08-05-09", 1, 1}, "Porch_2026-12-13_08-05-09~01.jpg"},
    {{"Porch", "2026-12-13_08-05-09", 2, 12}, "Porch_2026-12-13_08-05-09~12a.jpg"},
    {{"Porch", "2026-12-13_08-05-09", 30, 9999}, "Porch_2026-12-13_08-05-09~9999z00030.jpg"},
    // The capture name is whatever comes before the stamp: "_", blanks, digits, a stamp.
    {{"Back_Yard", "2026-01-02_00-00-00", 1, 0}, "Back_Yard_2026-01-02_00-00-00.jpg"},
    {{"Porch_Back", "2026-01-02_23-59-59", 2, 0}, "Porch_Back_2026-01-02_23-59-59a.jpg"},
    {{"Cam 2", "2026-01-02_23-59-59", 1, 0}, "Cam 2_2026-01-02_23-59-59.jpg"},
    {{"Frame_2026-01-02_23-59-59", "2026-01-03_00-00-00", 1, 0},
     "Frame_2026-01-02_23-59-59_2026-01-03_00-00-00.jpg"},
    {{"*", "2026-01-02_23-59-59", 1, 0}, "*_2026-01-02_23-59-59.jpg"},
    {{"", "2026-01-02_23-59-59", 1, 0}, "_2026-01-02_23-59-59.jpg"},
};

// A round trip per row: written, parsed from the bare name, and parsed from a full path.
TEST(PictureName, WritesEachNameAndReadsItBack) {
  for (const auto& w : kWritten) {
    EXPECT_EQ(w.picture.fileName(), w.fileName);
    EXPECT_EQ(PictureName::parse(w.fileName), w.picture) << w.fileName;
    // Only the part after the last "/" is parsed, so the folder's own "_" and digits never reach
    // the capture name.
    EXPECT_EQ(PictureName::parsePath(std::string("/var/lib/snap_watch/html/Capture/") + w.fileName),
              w.picture)
        << w.fileName;
  }
}

// Covers each way a name can differ from what fileName() writes: extension, stamp fields, suffix
// and letter forms, order of parts, and capture names captureNameFault refuses.
TEST(PictureName, ReadsNothingElse) {
  const char* const others[] = {
      "Porch_backup.jpg",                       // a user's file
      "Porch.jpg",                              // no stamp
      "Porch_2026-12-13_08-05-09.JPG",          // not the extension written
      "Porch_2026-12-13_08-05-09.jpeg",         //
      "Porch_2026-12-13_08-05-09.jpg.bak",      //
      ".Porch_2026-12-13_08-05-09.jpg.Ab12Cd",  // a capture still being written
      "Porch_2026-12-13_08-05-09ab.jpg",        // two letters
      "Porch_2026-12-13_08-05-09A.jpg",         // a capital
      "Porch_2026-12-13_08-05-09z00005.jpg",    // "e" is written for image 5
      "Porch_2026-12-13_08-05-09z0028.jpg",     // four digits
      "Porch_2026-12-13_08-05-09~1.jpg",        // one digit
      "Porch_2026-12-13_08-05-09~00.jpg",       // no set has suffix 0
      "Porch_2026-12-13_08-05-09~012.jpg",      // a leading zero too many
      "Porch_2026-12-13_08-05-09~12345.jpg",    // more than the suffixes tried
      "Porch_2026-12-13_08-05-09a~01.jpg",      // the letter after the suffix
      "Porch-2026-12-13_08-05-09.jpg",          // no "_" before the stamp
      "Porch_2026-12-13-08-05-09.jpg",          // no "_" inside the stamp
      "Porch_2026-13-13_08-05-09.jpg",          // month 13
      "Porch_2026-12-00_08-05-09.jpg",          // day 0
      "Porch_2026-12-13_24-05-09.jpg",          // hour 24
      "Porch_2026-12-13_08-60-09.jpg",          // minute 60
      "Porch_2026-12-13_8-05-09.jpg",           // one digit
      "2026-12-13_08-05-09.jpg",                // no "_" at all before it
      "Porch_2026-12-13_08-05-09 .jpg",         // a blank
      "a..b_2026-12-13_08-05-09.jpg",           // not a capture name
      "a\\b_2026-12-13_08-05-09.jpg",           //
      ".jpg",
      "",
      "_",
      "z00028.jpg",
  };
  for (const char* name : others)
    EXPECT_EQ(PictureName::parse(name), std::nullopt) << name;
  // The trailing "/" leaves nothing after the last slash.
  EXPECT_EQ(PictureName::parsePath("/c/Porch_2026-12-13_08-05-09.jpg/"), std::nullopt);
}

TEST(PictureName, NamesOfACameraSortInTheOrderTaken) {
  // Two sets in one second, the second with 30 images, then a set a second later.
  std::vector<std::string> taken;
  // set doubles as the suffix: set 0 has none, set 1 gets "~01".
  for (int set = 0; set < 2; ++set)
    for (int32_t i = 1; i <= 30; ++i)
      taken.push_back(PictureName{"Porch", "2026-12-13_08-05-09", i, set}.fileName());
  taken.push_back(PictureName{"Porch", "2026-12-13_08-05-10", 1, 0}.fileName());
  std::vector<std::string> sorted = taken;
  std::sort(sorted.begin(), sorted.end());
  // Sorting by character code must keep the taking order. "09.jpg" comes before "09a.jpg" since
  // '.' < 'a', and "09z.jpg" before "09z00028.jpg" since '.' < '0'. "09z00030.jpg" comes before
  // "09~01.jpg" since 'z' < '~', and every "09" name comes before the "10" one.
  EXPECT_THAT(sorted, ElementsAreArray(taken));
}

// The capture name must equal the parsed name byte for byte: wildcards match only themselves, and
// a longer name sharing a prefix is another camera.
TEST(PictureName, BelongsToOneCaptureNameOnly) {
  const struct {
    const char* file;
    const char* captureName;
    bool ours;
  } cases[] = {
      {"Porch_2026-12-13_08-05-09.jpg", "Porch", true},
      {"Porch_2026-12-13_08-05-09~02z00031.jpg", "Porch", true},
      {"Porch_Back_2026-12-13_08-05-09.jpg", "Porch", false},
      {"Porch_Back_2026-12-13_08-05-09.jpg", "Porch_Back", true},
      {"Porch_East_2026-12-13_08-05-09.jpg", "Porch_*", false},
      {"Porch_2026-12-13_08-05-09.jpg", "*", false},
      {"Porch_2026-12-13_08-05-09.jpg", "?orch", false},
      {"*_2026-12-13_08-05-09.jpg", "*", true},
      {"porch_2026-12-13_08-05-09.jpg", "Porch", false},  // letter case counts
      {"Porch_backup.jpg", "Porch", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isPictureOf(c.file, c.captureName), c.ours) << c.file << " of " << c.captureName;
}

// Also checks that pictureStamp writes the same shape that taken() reads.
TEST(PictureName, GivesTheCaptionTextsAndTheTimeOfItsStamp) {
  // Suffix 1 and image 3, so the caption texts come from the stamp alone.
  const auto p = PictureName::parse("Back_Yard_2026-12-13_08-05-09~01b.jpg");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dateText(), "2026-12-13");
  EXPECT_EQ(p->timeText(), "08:05:09");
  const DateFields t = p->taken();
  EXPECT_EQ(makeDate(t), makeDate({2026, 12, 13, 8, 5, 9}));
  EXPECT_EQ(pictureStamp(makeDate({2027, 1, 2, 23, 59, 59})), "2027-01-02_23-59-59");
}

TEST(PictureName, ImageLettersGoOnPastZ) {
  const struct {
    int32_t index;
    const char* letter;
  } cases[] = {{-3, ""},  {0, ""},        {1, ""},           {2, "a"},          {3, "b"},
               {27, "z"}, {28, "z00028"}, {99999, "z99999"}, {100000, "z99999"}};
  for (const auto& c : cases)
    EXPECT_EQ(imageLetter(c.index), c.letter) << c.index;
}

TEST(PictureName, ACaptureNameNeverLeadsOutOfItsFolder) {
  const char* const refused[] = {
      "../Porch", "..", "a..b", "Porch/East", "/etc/x", "Porch\\East", "Porch\n", "Por\tch", "\x7f",
  };
  for (const char* name : refused)
    EXPECT_NE(captureNameFault(name), "") << name;
  // Built with its length so the 0 byte inside stays part of the name.
  EXPECT_NE(captureNameFault(std::string("Por\0ch", 6)), "");
  // Dots that are not "..", blanks, wildcards, non-ASCII bytes and the empty name are all
  // accepted.
  for (const char* name : {"Porch", "Back_Yard", "Cam 2", "*", "?", ".hidden", "Caméra", "a.b", ""})
    EXPECT_EQ(captureNameFault(name), "") << name;
}

TEST(PictureName, ACaptureFolderEndsInItsSeparator) {
  const struct {
    const char* folder;
    const char* used;
  } cases[] = {{"/srv/cams", "/srv/cams/"},
               {"/srv/cams/", "/srv/cams/"},
               {"/", "/"},
               {"", ""},
               {"cams", "cams/"},
               {"/a b", "/a b/"}};
  for (const auto& c : cases)
    EXPECT_EQ(captureFolderWithSeparator(c.folder), c.used) << c.folder;
}

TEST(ImagesPerSet, ACountIsBroughtIntoOneToAHundred) {
  const struct {
    double requested;
    int16_t taken;
  } cases[] = {{1, 1},       {100, 100},   {3, 3},   {0, 1},   {-5, 1},  {101, 100},
               {30000, 100}, {1e300, 100}, {2.5, 2}, {3.5, 4}, {0.4, 1}, {99.6, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(boundedImageCount(c.requested), c.taken) << c.requested;
  // NaN gives the lowest count, 1.
  EXPECT_EQ(boundedImageCount(std::nan("")), 1);
  EXPECT_TRUE(imageCountInRange(1) && imageCountInRange(100));
  // The range check takes both ends and nothing past them.
  EXPECT_FALSE(imageCountInRange(0) || imageCountInRange(101));
}

}  // namespace
}  // namespace sw
