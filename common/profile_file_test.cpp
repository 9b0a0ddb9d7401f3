/*
 * Tests ProfileFile, which reads and rewrites a text file of bracketed sections and key=value
 * lines. The tests cover section and key lookup without regard to case, trimmed keys and values,
 * the first entry winning, and section listings joined by NUL. They also cover writes that keep
 * comments, blank lines and line endings, and entries that could not be read back, which are
 * refused with error 5 and leave the file untouched. Finally they cover two writers on one file
 * and whole-section replacement. The fixture gives each test its own empty folder, so tests never
 * see each other's files.
 */
#include "common/profile_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/atomic_file.h"
#include "common/automation_error.h"

namespace sw {
namespace {

using namespace std::string_literals;

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent test processes and
    // different tests in one run get different folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("profile_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left in a folder of the same name before the test starts.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "hspi_Snapwatch.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode writes "\r\n" and "\r" byte for byte on every platform, which the line-ending
  // tests depend on.
  void writeText(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  // "<missing>" lets an expectation tell a file that is absent from one that is empty.
  std::string text() { return readWholeFile(file_).value_or("<missing>"); }

  std::filesystem::path dir_, file_;
};

TEST_F(ProfileFileTest, ReadsWithTheSettingsSemantics) {
  // Traced against the cases below: blanks around the key and value are trimmed, so "-1" comes
  // back. Surrounding quotes are stripped only when both are present, so "\"open" keeps its quote.
  // The later duplicate NameLoc is never returned by read. The header ending in "\r\n" is still
  // found as Options.
  writeText(
      "; a comment\n"
      "[Settings]\n"
      "  NameLoc =  -1  \n"
      "MSDevType=\"Motion Sensor\"\n"
      "Half=\"open\n"
      "Empty=\n"
      "NameLoc=second entry ignored\n"
      "[options]\r\n"
      "MsgLevel= 2 \n");
  ProfileFile ini(file_);
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"Settings", "NameLoc", "-1"},
      {"SETTINGS", "nameloc", "-1"},
      {"Settings", "MSDevType", "Motion Sensor"},
      {"Settings", "Half", "\"open"},
      {"Settings", "Empty", ""},
      {"Options", "MSGLEVEL", "2"},
      {"Settings", "Missing", "<default>"},
      {"Nowhere", "NameLoc", "<default>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.read(c.section, c.key, "<default>"), c.value) << c.key;
  // The section comes back as its raw entries, trimmed, joined by NUL with none after the last.
  // Quotes are kept, the duplicate is listed and the comment is left out. The "s" literal keeps
  // the embedded NULs in the expected string.
  EXPECT_EQ(ini.readSection("settings"),
            "NameLoc=-1\0MSDevType=\"Motion Sensor\"\0Half=\"open\0Empty=\0"
            "NameLoc=second entry ignored"s);
  EXPECT_EQ(ini.readSection("Nowhere"), "");
  // A file that does not exist reads as the default rather than raising.
  EXPECT_EQ(ProfileFile(dir_ / "absent.ini").read("a", "b", "x"), "x");
}

TEST_F(ProfileFileTest, WritesKeepEverythingElse) {
  writeText("; keep me\n[Settings]\nNameLoc=0\n; inside\nDateLoc=2\n\n[Thumbs]\nWidth=200\n");
  ProfileFile ini(file_);
  ini.write("settings", "NAMELOC", "5");       // replaced in place, the file's spelling kept
  ini.write("Settings", "TimeLoc", "8");       // added at the end of its section
  ini.write("ZoneCameraAssmts", "Hall", "x");  // a new section at the end
  // The added key goes after the section's last entry, before its trailing blank line. A new
  // section is preceded by one blank line.
  EXPECT_EQ(text(),
            "; keep me\n[Settings]\nNameLoc=5\n; inside\nDateLoc=2\nTimeLoc=8\n\n[Thumbs]\n"
            "Width=200\n\n[ZoneCameraAssmts]\nHall=x\n");
  // Only the named section is emptied; the next section reads as before.
  ini.clearSection("Settings");
  EXPECT_EQ(ini.readSection("Settings"), "");
  EXPECT_EQ(ini.read("Thumbs", "Width"), "200");
}

TEST_F(ProfileFileTest, CreatesTheFileAndKeepsCrLf) {
  ProfileFile ini(file_);
  ini.write("Options", "MsgLevel", "1");
  // A file created from nothing uses "\n" endings.
  EXPECT_EQ(text(), "[Options]\nMsgLevel=1\n");
  writeText("[A]\r\nx=1\r\n");
  ini.write("A", "y", "2");
  // The appended line copies the "\r\n" ending of the lines already there.
  EXPECT_EQ(text(), "[A]\r\nx=1\r\ny=2\r\n");
  // A line ending in a carriage return of its own keeps it through any number of writes.
  writeText("[A]\nx=1\r\r\n");
  ini.write("A", "y", "2");
  ini.write("A", "y", "3");
  EXPECT_EQ(ini.read("A", "x"), "1\r");
  EXPECT_EQ(text(), "[A]\nx=1\r\r\ny=3\n");
}

TEST_F(ProfileFileTest, WritersExcludeEachOtherAndLeaveNoLockFile) {
  // Two writers of one file, each with its own lock: no update may be lost.
  constexpr int kWrites = 50;
  // Each thread builds its own ProfileFile, so nothing in memory is shared between the two. Every
  // write rewrites the whole file, so a lost update would show as fewer than 50 keys in a section.
  auto writer = [&](const char* section) {
    ProfileFile ini(file_);
    for (int i = 0; i < kWrites; ++i)
      ini.write(section, "k" + std::to_string(i), "v");
  };
  std::thread a(writer, "A"), b(writer, "B");
  a.join();
  b.join();
  ProfileDocument doc = ProfileFile(file_).load();
  EXPECT_EQ(doc.entries("A").size(), size_t{kWrites});
  EXPECT_EQ(doc.entries("B").size(), size_t{kWrites});
  // Only the profile itself may be left in the folder: no lock file and no temporary file.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"hspi_Snapwatch.ini"});
}

TEST_F(ProfileFileTest, EntriesThatWouldBreakTheirLineAreRefused) {
  const std::string before = "[Settings]\nPreCaptureName=keep\n";
  writeText(before);
  ProfileFile ini(file_);
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } cases[] = {
      {"Settings", "PreCaptureName", "x\n[Options]\nMsgLevel=0"},  // a line break in the value
      {"Settings", "PreCaptureName", "x\rMsgLevel=0"},
      {"Settings", "PreCaptureName", std::string("x\0y", 3)},
      {"Settings", "Pre\nMsgLevel", "0"},        // in the key
      {"Settings", "Key=Value", "0"},            // "=" ends the key early
      {"Settings]\n[Options", "MsgLevel", "0"},  // in the section
      {"Options]x", "MsgLevel", "0"},            // "]" ends the header early
      // Keys that would not be read back: a header, a comment, nothing.
      {"Settings", "[Options]", "0"},
      {"Settings", " [Porch] Cam", "0"},
      {"Settings", "; Porch", "0"},
      {"Settings", "#1 Porch", "0"},
      {"Settings", "", "0"},
      {"Settings", "  ", "0"},
  };
  for (const auto& c : cases) {
    // The predicate and write are checked on the same case, so they must agree on what fits.
    EXPECT_FALSE(fitsOneEntry(c.section, c.key, c.value)) << c.key;
    try {
      ini.write(c.section, c.key, c.value);
      ADD_FAILURE() << "written: " << c.key;
    } catch (const AutomationError& e) {
      // A refused write raises number 5 and the file stays identical to its text before the write.
      EXPECT_EQ(e.number(), 5) << c.key;
    }
    EXPECT_EQ(text(), before) << c.key;
  }
  // Blanks, quotes, "=" and "]" in a value, brackets inside a key: one line still.
  EXPECT_TRUE(fitsOneEntry("ZoneCameraAssmts", "Snapwatch [Porch]", "a=b ] \"c\" \t"));
  EXPECT_TRUE(fitsOneEntry("CameraSettings", "Porch #1; east", ""));
}

TEST_F(ProfileFileTest, ASectionIsReplacedInOneWrite) {
  writeText("[CameraSettings]\nOld Cam=1~2\n; gone too\nPorch=3~4\n\n[Thumbs]\nWidth=200\n");
  ProfileFile ini(file_);
  // The header keeps the file's spelling even though the name is given in lower case. The comment
  // inside the section and its trailing blank line go with the old entries. An empty value is
  // written as "Yard=".
  ini.replaceSection("camerasettings", {{"Porch", "5~6"}, {"Yard", ""}, {"Gate", "7"}});
  EXPECT_EQ(text(), "[CameraSettings]\nPorch=5~6\nYard=\nGate=7\n[Thumbs]\nWidth=200\n");
  // A section that does not exist yet is created by the replacement.
  ini.replaceSection("ZoneCameraAssmts", {{"Hall Motion", "Hall~Porch~False"}});
  EXPECT_EQ(ini.read("ZoneCameraAssmts", "Hall Motion"), "Hall~Porch~False");
  // An empty list leaves a section with no entries.
  ini.replaceSection("CameraSettings", {});
  EXPECT_EQ(ini.readSection("CameraSettings"), "");

  // One entry that cannot be written: the file stays as it was, every other entry included.
  ini.replaceSection("CameraSettings", {{"Porch", "5~6"}});
  const std::string before = text();
  // Each bad pair comes after a valid one, so the whole list must be checked before anything is
  // written.
  for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
           {"Cam=1", "x"}, {"Porch", "a\nb"}, {"[Thumbs]", "x"}, {"", "x"}}) {
    try {
      ini.replaceSection("CameraSettings", {{"Yard", "1~2"}, bad});
      ADD_FAILURE() << "written: " << bad.first;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), 5) << bad.first;
    }
    EXPECT_EQ(text(), before) << bad.first;
  }
}

TEST_F(ProfileFileTest, KeysAreFoundAsTheyAreReadBackTrimmed) {
  ProfileFile ini(file_);
  // A camera without a location: its name starts with a blank.
  ini.write("CameraSettings", " Cam 1", "1~2");
  EXPECT_EQ(ini.read("CameraSettings", " Cam 1"), "1~2");
  // "Cam 1 " trims to the same key as " Cam 1", so this replaces that entry, leaving the single
  // entry the listing shows.
  ini.write("CameraSettings", "Cam 1 ", "3~4");
  EXPECT_EQ(ini.read("CameraSettings", "Cam 1"), "3~4");
  EXPECT_EQ(ini.readSection("CameraSettings"), "Cam 1=3~4");
}

TEST_F(ProfileFileTest, AFailedWriteLeavesTheOldFileIntact) {
  writeText("[Settings]\nNameLoc=0\n");
  ProfileFile ini(file_);
  // The second callable raises 61 partway through the update. The old text must survive, and no
  // temporary file named after the profile may remain.
  EXPECT_THROW(ini.update([](ProfileDocument& d) { d.set("Settings", "NameLoc", "9"); },
                          [] { throw AutomationError(61); }),
               AutomationError);
  EXPECT_EQ(text(), "[Settings]\nNameLoc=0\n");
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().find(".hspi_Snapwatch.ini."), std::string::npos)
        << "temporary file left: " << e.path();
  }
  // A folder that does not exist cannot take the file.
  EXPECT_THROW(ProfileFile(dir_ / "no" / "such.ini").write("a", "b", "c"), AutomationError);
}

}  // namespace
}  // namespace sw
