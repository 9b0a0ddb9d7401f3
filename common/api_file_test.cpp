/*
 * Tests APIFile against real files in a fresh temporary folder per test, named after the process
 * and the test and removed before and after it. The fixture's APIFile has NoConfirm and Silent
 * set, so with the default RenameOnCollision its flag sum is 28 for copy and move. The cases cover
 * the four not-found errors, the collision rules, each operation including folder creation, the
 * flag sums, and strConcat's joined text.
 */
#include "common/api_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/automation_error.h"
#include "common/str_concat.h"

namespace fs = std::filesystem;

namespace sw {
namespace {

class APIFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("apifile_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "to");
    files_.NoConfirm = true;
    files_.Silent = true;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates missing parent folders first, so a file can be placed anywhere under the test folder.
  std::string make(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  std::string text(const fs::path& p) { return readWholeFile(p).value_or("<missing>"); }

  fs::path dir_;
  APIFile files_;
};

TEST_F(APIFileTest, MissingSourceRaisesItsErrorAndTouchesNothing) {
  const std::string missing = (dir_ / "none.jpg").string();
  // A file already at the copy destination, which must still read "keep" after all four failing
  // calls.
  make(dir_ / "to" / "none.jpg", "keep");
  struct Case {
    std::function<void()> op;
    int32_t number;
    std::string description;
  } cases[] = {
      {[&] { files_.CopyFile(missing, (dir_ / "to").string()); }, APIFile::kErrCopyNotFound,
       "APIFileOperations.CopyFile cannot execute because the file to copy from (" + missing +
           ") cannot be found."},
      {[&] { files_.DeleteFile(missing); }, APIFile::kErrDeleteNotFound,
       "APIFileOperations.DeleteFile cannot execute because the file to be deleted (" + missing +
           ") cannot be found."},
      {[&] { files_.MoveFile(missing, (dir_ / "to").string()); }, APIFile::kErrMoveNotFound,
       "APIFileOperations.MoveFile cannot execute because the file to move (" + missing +
           ") cannot be found."},
      {[&] { files_.RenameFile(missing, "x.jpg"); }, APIFile::kErrRenameNotFound,
       "APIFileOperations.RenameFile cannot execute because the file to be renamed (" + missing +
           ") cannot be found."},
  };
  for (const auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << "no error for " << c.description;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.description(), c.description);
      EXPECT_EQ(e.source(), "FileOperations::CopyFile");
    }
  }
  // The error number is the header's base plus 1000, written as a signed 32-bit value.
  EXPECT_EQ(APIFile::kErrCopyNotFound, -2147221504 + 1000);
  EXPECT_EQ(text(dir_ / "to" / "none.jpg"), "keep");
}

TEST_F(APIFileTest, CollisionRule) {
  const std::string src = make(dir_ / "a.jpg", "new");
  make(dir_ / "to" / "a.jpg", "old");
  // The existing a.jpg keeps "old" and the copy lands as "a - Copy.jpg"; the second copy finds
  // that taken too and gets "a - Copy (2).jpg".
  files_.CopyFile(src, (dir_ / "to").string());  // defaults: another name
  EXPECT_EQ(text(dir_ / "to" / "a.jpg"), "old");
  EXPECT_EQ(text(dir_ / "to" / "a - Copy.jpg"), "new");
  files_.CopyFile(src, (dir_ / "to").string());
  EXPECT_EQ(text(dir_ / "to" / "a - Copy (2).jpg"), "new");

  files_.RenameOnCollision = false;  // NoConfirm: replaced without a question
  files_.CopyFile(src, (dir_ / "to").string());
  EXPECT_EQ(text(dir_ / "to" / "a.jpg"), "new");

  APIFile asking;  // neither flag: the question nobody answers declines the copy
  asking.RenameOnCollision = false;
  make(dir_ / "to" / "a.jpg", "old");
  // A fresh APIFile has NoConfirm off, so the existing target makes transfer return before
  // copying.
  asking.CopyFile(src, (dir_ / "to").string());
  EXPECT_EQ(text(dir_ / "to" / "a.jpg"), "old");
}

TEST_F(APIFileTest, OperationsAndFlags) {
  const std::string a = make(dir_ / "a.jpg", "A");
  files_.CopyFile(a, (dir_ / "new" / "sub").string());  // NoConfirm creates the folder
  EXPECT_EQ(text(dir_ / "new" / "sub" / "a.jpg"), "A");
  // A bare target name keeps the file in its folder, so a.jpg becomes b.jpg beside it.
  files_.RenameFile(a, "b.jpg");
  EXPECT_FALSE(APIFile::FileFound(a));
  EXPECT_EQ(text(dir_ / "b.jpg"), "A");
  // The destination is an existing folder, so the file keeps its name inside it.
  files_.MoveFile((dir_ / "b.jpg").string(), (dir_ / "to").string());
  EXPECT_EQ(text(dir_ / "to" / "b.jpg"), "A");
  files_.DeleteFile((dir_ / "to" / "b.jpg").string());
  EXPECT_FALSE(APIFile::FileFound((dir_ / "to" / "b.jpg").string()));
  EXPECT_FALSE(APIFile::FileFound(dir_.string()));  // a folder is no file

  // NoConfirm 16, RenameOnCollision 8 and Silent 4 come from the fixture and defaults; delete
  // drops 8 and rename drops 16.
  EXPECT_EQ(files_.flagsFor(APIFile::kCopy), 16 + 8 + 4);
  EXPECT_EQ(files_.flagsFor(APIFile::kDelete), 16 + 4);
  EXPECT_EQ(files_.flagsFor(APIFile::kRename), 8 + 4);
  files_.SimpleProgress = files_.NoConfirmMakeDir = true;
  // Move also takes NoConfirmMakeDir 512 and SimpleProgress 256, for 796 in all.
  EXPECT_EQ(files_.flagsFor(APIFile::kMove), 16 + 512 + 8 + 4 + 256);
}

TEST(StrConcatTest, JoinsPiecesAsText) {
  strConcat s;
  // Each of the 250 one-digit numbers adds one character; true then adds "True" and the separator
  // one more, 255 in all.
  for (int i = 0; i < 250; ++i) s.Add(Variant(i % 10));
  s.Add(Variant(true));
  s.Add(Variant("|"));
  EXPECT_EQ(s.Value().size(), 250u + 5);
  EXPECT_EQ(s.Value().substr(0, 12), "012345678901");
  EXPECT_EQ(s.Value().substr(250), "True|");
  s.Reset();
  EXPECT_EQ(s.Value(), "");
}

}  // namespace
}  // namespace sw
