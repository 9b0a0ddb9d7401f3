#include "platform/host/web/file_under_root.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace sw::web {

std::optional<std::filesystem::path> fileUnderRoot(const std::filesystem::path& root,
                                                   std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path candidate = root;
  bool any = false;
  while (!relative.empty()) {
    const size_t end = relative.find('/');
    const std::string_view segment = relative.substr(0, end);
    relative = end == std::string_view::npos ? std::string_view() : relative.substr(end + 1);
    if (segment.empty()) continue;
    if (segment == "." || segment == "..") return std::nullopt;
    candidate /= std::string(segment);
    any = true;
  }
  if (!any) return std::nullopt;
  std::error_code ec;
  const auto realRoot = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  const auto real = std::filesystem::canonical(candidate, ec);
  if (ec) return std::nullopt;
  // Every component of the root must begin the file's path, and something must follow.
  auto [rootEnd, fileAt] =
      std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
  if (rootEnd != realRoot.end() || fileAt == real.end()) return std::nullopt;
  if (!std::filesystem::is_regular_file(real, ec) || ec) return std::nullopt;
  return real;
}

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
