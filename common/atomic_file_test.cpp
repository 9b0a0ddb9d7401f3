/*
 * Checks AtomicOutputFile on real files in a fresh folder per test: the target keeps its old
 * content until replace, the temporary file is hidden and removed whenever the write is not
 * completed, permissions carry over, a folder target is refused, symbolic links are followed and a
 * pipe is written directly. names lists the folder sorted, so each check sees every file left
 * behind.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace sw {
namespace {

namespace fs = std::filesystem;

class AtomicOutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("atomic_output_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string text(const fs::path& p) const { return readWholeFile(p).value_or("<missing>"); }

  fs::path dir_;
};

TEST_F(AtomicOutputFileTest, TheTargetChangesOnlyWhenTheFileIsComplete) {
  const fs::path target = dir_ / "Front_001.jpg";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0604);
  AtomicOutputFile out(target);
  ASSERT_TRUE(out.open());
  std::fputs("new", out.stream());
  // Meanwhile the target is whole, and the file being written is hidden and no "Front_*.jpg".
  EXPECT_EQ(text(target), "old");
  const auto during = names();
  // Only the target and the temporary file: the temporary name sorts first because of its leading
  // dot, and starts with the hidden target name plus a dot.
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].substr(0, 15), ".Front_001.jpg.");
  EXPECT_EQ(during[1], "Front_001.jpg");
  ASSERT_TRUE(out.finish());
  EXPECT_EQ(text(target), "old");
  ASSERT_TRUE(out.replace());
  EXPECT_EQ(text(target), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"Front_001.jpg"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

TEST_F(AtomicOutputFileTest, WhatIsNotCompletedIsRemoved) {
  const fs::path target = dir_ / "a.jpg";
  std::ofstream(target) << "old";
  {  // never finished
    AtomicOutputFile out(target);
    ASSERT_TRUE(out.open());
    // Leaving the scope without finish runs the destructor, which discards the temporary file.
    std::fputs("new", out.stream());
  }
  EXPECT_EQ(names(), std::vector<std::string>{"a.jpg"});
  {  // the rename is refused: a folder took the target's place
    AtomicOutputFile out(dir_ / "b.jpg");
    ASSERT_TRUE(out.open());
    // A folder now holds the target's name, so renaming a file over it fails and replace must
    // discard the temporary file.
    fs::create_directories(dir_ / "b.jpg/inside");
    ASSERT_TRUE(out.finish());
    EXPECT_FALSE(out.replace());
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(text(target), "old");
  // A folder as the target is refused from the start.
  AtomicOutputFile folder(dir_);
  EXPECT_FALSE(folder.open());
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(AtomicOutputFileTest, LinksAreFollowedAndDevicesWrittenDirectly) {
  std::ofstream(dir_ / "real.jpg") << "old";
  fs::create_symlink("real.jpg", dir_ / "link.jpg");
  fs::create_symlink("made.jpg", dir_ / "dangling.jpg");
  for (const char* name : {"link.jpg", "dangling.jpg"}) {
    AtomicOutputFile out(dir_ / name);
    ASSERT_TRUE(out.open()) << name;
    std::fputs(name, out.stream());
    ASSERT_TRUE(out.finish() && out.replace()) << name;
  }
  // The link itself is not replaced; its content went to real.jpg.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.jpg"));
  EXPECT_EQ(text(dir_ / "real.jpg"), "link.jpg");
  // The dangling link's target did not exist and is created by the replace.
  EXPECT_EQ(text(dir_ / "made.jpg"), "dangling.jpg");
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling.jpg", "link.jpg", "made.jpg", "real.jpg"}));

  // A pipe (as a device) has no content to keep: it is written, not replaced.
  const fs::path pipe = dir_ / "pipe.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening the read end first, without blocking, means the writer's open of the pipe does not
  // wait for a reader.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  AtomicOutputFile device(pipe);
  ASSERT_TRUE(device.open());
  std::fputs("through", device.stream());
  // The stream wrote straight into the pipe, so replace has no temporary file to rename and
  // succeeds.
  EXPECT_TRUE(device.finish() && device.replace());
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  EXPECT_STREQ(got, "through");
  ::close(reader);
  // The pipe is still a pipe, not a regular file renamed over it.
  EXPECT_TRUE(fs::is_fifo(pipe));
}

}  // namespace
}  // namespace sw
