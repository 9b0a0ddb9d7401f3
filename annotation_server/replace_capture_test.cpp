/*
 * Tests for savingPathFor and replaceWithWholeJpeg: each builds a raw capture in a fresh temporary
 * home, writes a saving file beside it, calls the replacement and then checks the capture's bytes
 * or mode. Every case also checks that no saving file is left, whether it was renamed or removed.
 */
#include "annotation_server/replace_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/atomic_file.h"
#include "common/testing/error_of.h"
#include "platform/host/temp_home_for_test.h"

namespace sw {
namespace {

namespace fs = std::filesystem;

// The raw capture is itself a whole stream, so a kept capture is told apart from a replaced one by
// its content.
constexpr const char* kRaw = "\xFF\xD8 raw \xFF\xD9";

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReplaceCapture, TheSavingFileIsHiddenBesideTheCaptureAndMatchesNoCapturePattern) {
  EXPECT_EQ(savingPathFor("/srv/Capture/Porch_2026-12-13_08-05-09.jpg"),
            "/srv/Capture/.Porch_2026-12-13_08-05-09.jpg.saving");
  EXPECT_EQ(savingPathFor("Porch_d_t.jpg"), ".Porch_d_t.jpg.saving");
}

TEST(ReplaceCapture, OnlyAWholeJpegStreamReplacesTheCapture) {
  struct Case {
    const char* what;
    const char* written;  // nullptr: no file was written
    bool replaced;
  } cases[] = {
      {"whole", "\xFF\xD8 new \xFF\xD9", true},
      {"the smallest whole", "\xFF\xD8\xFF\xD9", true},
      {"cut off in its data", "\xFF\xD8 new \xFF", false},
      {"cut off after its header", "\xFF\xD8", false},
      {"empty", "", false},
      {"no start of image", "GIF89a \xFF\xD9", false},
      {"not written", nullptr, false},
  };
  for (const auto& c : cases) {
    TempHomeForTest dir;
    const fs::path capture = dir.path() / "Porch_d_t.jpg", saving = savingPathFor(capture);
    write(capture, kRaw);
    if (c.written) write(saving, c.written);
    EXPECT_EQ(replaceWithWholeJpeg(saving, capture), c.replaced) << c.what;
    // std::string(c.written) is built only when replaced is true, so the nullptr case never
    // reaches it.
    EXPECT_EQ(readWholeFile(capture), c.replaced ? std::string(c.written) : kRaw) << c.what;
    EXPECT_FALSE(fs::exists(saving)) << c.what;
  }
}

TEST(ReplaceCapture, TheNewFileKeepsTheCapturesPermissions) {
  TempHomeForTest dir;
  const fs::path capture = dir.path() / "P_d_t.jpg", saving = savingPathFor(capture);
  write(capture, kRaw);
  ::chmod(capture.c_str(), 0640);
  write(saving, "\xFF\xD8 new \xFF\xD9");
  ::chmod(saving.c_str(), 0600);
  ASSERT_TRUE(replaceWithWholeJpeg(saving, capture));
  struct stat st {};
  ASSERT_EQ(::stat(capture.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ReplaceCapture, ARenameThatFailsIsAnErrorAndLeavesNoSavingFile) {
  TempHomeForTest dir;
  const fs::path capture = dir.path() / "P_d_t.jpg", saving = savingPathFor(capture);
  // rename cannot put a file over a non-empty folder, which forces the error path with code 75.
  fs::create_directories(capture / "inside");  // a folder with content is never replaced
  write(saving, "\xFF\xD8 new \xFF\xD9");
  EXPECT_EQ(tests::errorOf([&] { replaceWithWholeJpeg(saving, capture); }), 75);
  EXPECT_FALSE(fs::exists(saving));
  EXPECT_TRUE(fs::is_directory(capture));
}

}  // namespace
}  // namespace sw
