/*
 * Checks paths that come from outside against a root folder. underRoot builds a candidate from
 * "/"-separated segments and refuses "." and "..". It then resolves both root and candidate with
 * std::filesystem::canonical and accepts the result only when every component of the real root
 * begins the real path. fileBelowRoot and newFileBelowRoot apply the same component test,
 * `within`, to absolute paths; newFileBelowRoot resolves only the parent folder, so its file need
 * not exist yet.
 */
#include "platform/host/web/file_under_root.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace sw::web {

namespace {

enum class Kind { File, Folder };

// The path `relative` names below `root`, checked as fileUnderRoot says; `root` itself only for
// a folder and an empty text.
std::optional<std::filesystem::path> underRoot(const std::filesystem::path& root,
                                               std::string_view relative, Kind kind) {
  // A character 0 would end the path early wherever it is used as a C string, so such text is
  // refused.
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path candidate = root;
  bool any = false;
  while (!relative.empty()) {
    const size_t end = relative.find('/');
    const std::string_view segment = relative.substr(0, end);
    relative = end == std::string_view::npos ? std::string_view() : relative.substr(end + 1);
    // Empty segments from leading, doubled or trailing slashes are skipped: "//sub//page.js"
    // becomes "sub/page.js".
    if (segment.empty()) continue;
    // "." and ".." are refused even where they would stay below the root, so "sub/../index.html"
    // fails.
    if (segment == "." || segment == "..") return std::nullopt;
    candidate /= std::string(segment);
    any = true;
  }
  // An empty or all-slash text names the root itself, which is allowed only for a folder.
  if (!any && kind == Kind::File) return std::nullopt;
  std::error_code ec;
  const auto realRoot = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // canonical resolves every link and fails for a path that does not exist, so a missing name ends
  // here.
  const auto real = std::filesystem::canonical(candidate, ec);
  if (ec) return std::nullopt;
  // Every component of the root must begin the path; a file must have something after it.
  auto [rootEnd, fileAt] =
      std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
  if (rootEnd != realRoot.end()) return std::nullopt;
  if (kind == Kind::File) {
    // A file that resolves to the root itself, for example through a link, is refused.
    if (fileAt == real.end()) return std::nullopt;
    if (!std::filesystem::is_regular_file(real, ec) || ec) return std::nullopt;
  } else if (!std::filesystem::is_directory(real, ec) || ec) {
    return std::nullopt;
  }
  return real;
}

}  // namespace

std::optional<std::filesystem::path> fileUnderRoot(const std::filesystem::path& root,
                                                   std::string_view relative) {
  return underRoot(root, relative, Kind::File);
}

std::optional<std::filesystem::path> folderUnderRoot(const std::filesystem::path& root,
                                                     std::string_view relative) {
  return underRoot(root, relative, Kind::Folder);
}

namespace {

// True when `real` (without links) is `realRoot` or lies below it.
bool within(const std::filesystem::path& realRoot, const std::filesystem::path& real) {
  auto [rootEnd, rest] = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
  return rootEnd == realRoot.end();
}

}  // namespace

std::optional<std::filesystem::path> fileBelowRoot(const std::filesystem::path& root,
                                                   const std::filesystem::path& path) {
  // ".." is allowed here because canonical resolves it; only the resolved path must lie strictly
  // below the root.
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const auto realRoot = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  const auto real = std::filesystem::canonical(path, ec);
  if (ec || real == realRoot || !within(realRoot, real)) return std::nullopt;
  if (!std::filesystem::is_regular_file(real, ec) || ec) return std::nullopt;
  return real;
}

std::optional<std::filesystem::path> newFileBelowRoot(const std::filesystem::path& root,
                                                      const std::filesystem::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return std::nullopt;
  const auto name = path.filename();
  // A path ending in "/" has an empty filename; "." and ".." are refused as names.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  const auto realRoot = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  // Only the folder is resolved, since the file may not exist yet and resolving it would follow a
  // link at that name.
  const auto folder = std::filesystem::canonical(path.parent_path(), ec);
  if (ec || !within(realRoot, folder)) return std::nullopt;
  if (!std::filesystem::is_directory(folder, ec) || ec) return std::nullopt;
  const auto file = folder / name;
  // symlink_status does not follow a link, so a link at the name shows as a symlink and is refused
  // below.
  const auto status = std::filesystem::symlink_status(file, ec);
  // A missing name is accepted whether or not ec is set; any other error refuses.
  if (ec && status.type() != std::filesystem::file_type::not_found) return std::nullopt;
  if (status.type() != std::filesystem::file_type::not_found &&
      status.type() != std::filesystem::file_type::regular)
    return std::nullopt;
  return file;
}

// The extension is lowered first, so "b.HTML" is text/html. An extension that is not listed, or
// none at all, gives application/octet-stream.
const char* contentTypeOf(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".bmp", "image/bmp"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes)
    if (ext == t.ext) return t.type;
  return "application/octet-stream";
}

}  // namespace sw::web
