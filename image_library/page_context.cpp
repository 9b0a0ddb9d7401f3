#include "image_library/page_context.h"

#include <ostream>

namespace sw {

DirectoryPageContext::DirectoryPageContext(std::filesystem::path root, std::ostream& out)
    : root_(std::filesystem::absolute(std::move(root)).lexically_normal()), out_(out) {}

bool DirectoryPageContext::MapPath(const std::string& name, std::string& path) {
  path.clear();
  std::filesystem::path relative = std::filesystem::path(name).relative_path();
  // Lexical check: ".." may not climb above the root at any point of the name.
  int depth = 0;
  for (const auto& part : relative) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  path = (root_ / relative).lexically_normal().string();
  return true;
}

void DirectoryPageContext::Write(const std::string& text) {
  out_ << text << std::flush;
}

}  // namespace sw
