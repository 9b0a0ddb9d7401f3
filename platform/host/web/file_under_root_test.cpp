/*
 * Tests the path checks on a real temporary tree that holds files, links that stay inside, links
 * that lead out and a FIFO. The tables show the rules: leading and doubled slashes are ignored,
 * "." and ".." segments are refused, a folder may be the root but a file may not, and the
 * absolute-path checks accept ".." that still resolves below the root. Expected paths are compared
 * in canonical form because the results carry no symbolic links.
 */
#include "platform/host/web/file_under_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/host/temp_home_for_test.h"

namespace sw::web {
namespace {

TEST(FileUnderRoot, OnlyRegularFilesThatStayBelowTheRoot) {
  TempHomeForTest dir;
  const auto root = dir.path() / "web";
  std::filesystem::create_directories(root / "sub");
  std::ofstream(root / "index.html") << "x";
  std::ofstream(root / "sub" / "page.js") << "x";
  std::ofstream(dir.path() / "secret.txt") << "x";
  // A link inside that stays inside, and links that lead out.
  std::filesystem::create_symlink(root / "index.html", root / "inside-link.html");
  std::filesystem::create_symlink(dir.path() / "secret.txt", root / "outside-link.txt");
  // A link from inside the root to the folder above it, so any path through "up" leaves the root.
  std::filesystem::create_directory_symlink(dir.path(), root / "up");

  const struct {
    const char* path;
    const char* expected;  // below the root, or null for none
  } cases[] = {
      {"/index.html", "index.html"},
      {"index.html", "index.html"},
      {"//sub//page.js", "sub/page.js"},
      {"/inside-link.html", "index.html"},
      {"/../secret.txt", nullptr},
      {"/sub/../index.html", nullptr},
      {"/./index.html", nullptr},
      {"/outside-link.txt", nullptr},
      {"/up/secret.txt", nullptr},
      {"/sub", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"/missing.html", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = fileUnderRoot(root, c.path);
    if (c.expected) {
      ASSERT_TRUE(found.has_value()) << c.path;
      EXPECT_EQ(*found, std::filesystem::canonical(root / c.expected)) << c.path;
    } else {
      EXPECT_FALSE(found.has_value()) << c.path;
    }
  }
  // The 14-byte view keeps the character 0 inside the text; a plain C string would stop at it.
  EXPECT_FALSE(fileUnderRoot(root, std::string_view("index.html\0.js", 14)).has_value());
}

// The folder picker's check: folders of the home only, the home itself included.
TEST(FileUnderRoot, FoldersThatStayBelowTheRoot) {
  TempHomeForTest dir;
  const auto root = dir.path() / "home";
  std::filesystem::create_directories(root / "html" / "Capture");
  std::ofstream(root / "file.txt") << "x";
  std::filesystem::create_directory_symlink(dir.path(), root / "up");
  // A link to a folder that stays inside resolves to that folder, which is why "pages" gives
  // "html".
  std::filesystem::create_directory_symlink(root / "html", root / "pages");
  const struct {
    const char* path;
    const char* expected;  // below the root ("" the root), or null for none
  } cases[] = {
      {"", ""},
      {"/", ""},
      {"html/Capture", "html/Capture"},
      {"/html/Capture/", "html/Capture"},
      {"pages", "html"},
      {"up", nullptr},
      {"up/home", ""},  // out and back in: the home itself
      {"html/..", nullptr},
      {"file.txt", nullptr},
      {"missing", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = folderUnderRoot(root, c.path);
    if (c.expected) {
      ASSERT_TRUE(found.has_value()) << c.path;
      EXPECT_EQ(*found, std::filesystem::canonical(root / c.expected)) << c.path;
    } else {
      EXPECT_FALSE(found.has_value()) << c.path;
    }
  }
}

// Absolute paths that come from a call: an existing file to read, a file to write.
TEST(FileUnderRoot, AbsolutePathsToReadAndToWrite) {
  TempHomeForTest dir;
  const auto root = dir.path() / "Capture";
  std::filesystem::create_directories(root / "sub");
  std::ofstream(root / "a.jpg") << "x";
  std::ofstream(dir.path() / "run.sh") << "x";
  std::filesystem::create_symlink(dir.path() / "run.sh", root / "link.jpg");
  std::filesystem::create_directory_symlink(dir.path(), root / "up");
  ::mkfifo((root / "fifo.jpg").c_str(), 0600);
  // The canonical root, which newFileBelowRoot's result begins with.
  const auto real = std::filesystem::canonical(root);

  const struct {
    std::filesystem::path path;
    bool read, write;
  } cases[] = {
      {root / "a.jpg", true, true},
      {root / "new.jpg", false, true},
      {root / "sub" / "new.jpg", false, true},
      {root / "sub" / ".." / "a.jpg", true, true},  // stays below
      {root / ".." / "run.sh", false, false},       // leaves it
      {root / "up" / "run.sh", false, false},       // through a link
      {root / "link.jpg", false, false},            // a link to a file outside
      {root / "fifo.jpg", false, false},            // no regular file
      {root / "missing" / "x.jpg", false, false},   // no such folder
      {root, false, false},
      {root / "sub" / ".", false, false},
      {"a.jpg", false, false},  // not absolute
      {dir.path() / "run.sh", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileBelowRoot(root, c.path).has_value(), c.read) << c.path;
    EXPECT_EQ(newFileBelowRoot(root, c.path).has_value(), c.write) << c.path;
  }
  // newFileBelowRoot returns the resolved folder joined with the name, even though the file does
  // not exist.
  EXPECT_EQ(*newFileBelowRoot(root, root / "sub" / "new.jpg"), real / "sub" / "new.jpg");
}

// The case of an extension does not matter, and a name without one gets the default type.
TEST(FileUnderRoot, ContentTypes) {
  EXPECT_STREQ(contentTypeOf("a/b.HTML"), "text/html; charset=utf-8");
  EXPECT_STREQ(contentTypeOf("x.js"), "text/javascript; charset=utf-8");
  EXPECT_STREQ(contentTypeOf("p.jpg"), "image/jpeg");
  EXPECT_STREQ(contentTypeOf("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace sw::web
