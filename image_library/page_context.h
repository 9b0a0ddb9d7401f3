// The page an Image object may run inside: it maps the page's virtual paths to files and takes
// the object's error reports (and the EXIF table) as page output.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace sw {

class PageContext {
 public:
  virtual ~PageContext() = default;
  // Maps a page path to a file path. False when it fails; `path` then holds the text the page
  // gave back, which may be empty.
  virtual bool MapPath(const std::string& name, std::string& path) = 0;
  virtual void Write(const std::string& text) = 0;
};

// A page rooted at a folder: names map below it ("/a/b.jpg" and "a/b.jpg" both give
// root/a/b.jpg); a name that would leave the folder, by ".." or through a symbolic link, does
// not map. A mapped name is given with its links resolved. Output goes to `out`.
class DirectoryPageContext : public PageContext {
 public:
  DirectoryPageContext(std::filesystem::path root, std::ostream& out);
  bool MapPath(const std::string& name, std::string& path) override;
  void Write(const std::string& text) override;

 private:
  std::filesystem::path root_;
  std::ostream& out_;
};

}  // namespace sw
