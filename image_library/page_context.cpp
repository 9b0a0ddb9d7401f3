#include "image_library/page_context.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <system_error>
#include <vector>

namespace sw {
namespace {

namespace fs = std::filesystem;

// The file `path` (absolute) names once every symbolic link along it is followed, dangling ones
// included, the way opening or creating it would follow them; the parts that do not exist yet
// are taken as they are. No value for a loop of links.
std::optional<fs::path> resolveLinks(const fs::path& path) {
  std::vector<fs::path> pending(path.begin(), path.end());  // still to walk, in reverse
  std::reverse(pending.begin(), pending.end());
  fs::path resolved = "/";
  int links = 0;
  while (!pending.empty()) {
    const fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part == "/" || part == "." || part.empty()) continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / part;
    std::error_code ec;
    if (!fs::is_symlink(next, ec)) {
      resolved = std::move(next);
      continue;
    }
    if (++links > 40) return std::nullopt;  // as the kernel's ELOOP
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    if (target.is_absolute()) resolved = "/";
    for (auto it = target.end(); it != target.begin();) pending.push_back(*--it);
  }
  return resolved;
}

bool isWithin(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty last part of a root ending in "/"
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

DirectoryPageContext::DirectoryPageContext(fs::path root, std::ostream& out)
    : root_(fs::absolute(std::move(root)).lexically_normal()), out_(out) {
  // Mapped paths are resolved before they are compared with the root, so the root is too; a
  // root whose links loop is kept as written.
  if (auto resolved = resolveLinks(root_)) root_ = *resolved;
}

bool DirectoryPageContext::MapPath(const std::string& name, std::string& path) {
  path.clear();
  const fs::path relative = fs::path(name).relative_path();
  // Lexical check: ".." may not climb above the root at any point of the name.
  int depth = 0;
  for (const auto& part : relative) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  // Then the file it really names: a symbolic link inside the root may point anywhere.
  const auto resolved = resolveLinks(root_ / relative);
  if (!resolved || !isWithin(*resolved, root_)) return false;
  path = resolved->string();
  return true;
}

void DirectoryPageContext::Write(const std::string& text) {
  out_ << text << std::flush;
}

}  // namespace sw
