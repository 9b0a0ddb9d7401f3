/*
 * Fixes the host's home folder to one absolute spelling, makes its sub-folders on demand, and
 * checks names given from outside before they become paths inside a sub-folder.
 */
#include "platform/host/host_home.h"

#include <system_error>

#include "common/automation_error.h"

namespace sw {

// The root "/" has no relative path, so it keeps its slash; "/srv/home/" has an empty file name
// and becomes "/srv/home".
HostHome::HostHome(const std::filesystem::path& root)
    : root_(std::filesystem::absolute(root).lexically_normal()) {
  // "/srv/home/" normalises to "/srv/home/"; keep one spelling without the trailing slash.
  if (root_.has_relative_path() && !root_.has_filename()) root_ = root_.parent_path();
}

// Strips any trailing slashes of the string form, so the root "/" gives an empty string.
std::string HostHome::appPath() const {
  std::string text = root_.string();
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

// create_directories also makes the root and the html folder above Capture; the error_code form
// reports failure instead of throwing, so the message can name the folder.
void HostHome::create() const {
  for (const auto& dir : {config(), capture(), scripts(), help(), logs(), data()}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) raiseError(kErrPathFileAccess, "Cannot create " + dir.string() + ": " + ec.message());
  }
}

std::optional<std::filesystem::path> HostHome::entryOf(const std::filesystem::path& folder,
                                                       std::string_view name) {
  // These names would leave the folder or name it itself; a "/" would add a level or, when
  // leading, replace the folder entirely once joined with operator/.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  return folder / std::string(name);
}

}  // namespace sw
