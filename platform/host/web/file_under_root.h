// The one check of a path that comes from outside (a URL, a file name in a request) against the
// folder it must stay in: no "..", and no symbolic link that leads out of the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace sw::web {

// The regular file that `relative` (segments separated by "/", leading ones ignored) names
// below `root`, as a path without symbolic links; no value when a segment is "." or "..", the
// text holds character 0, the file does not exist, is not a regular file, or is reached through
// a link that leaves `root`.
std::optional<std::filesystem::path> fileUnderRoot(const std::filesystem::path& root,
                                                   std::string_view relative);

// The folder that `relative` names below `root` (or `root` itself for an empty text), as a
// path without symbolic links; no value on the same grounds as fileUnderRoot, or when it is no
// folder.
std::optional<std::filesystem::path> folderUnderRoot(const std::filesystem::path& root,
                                                     std::string_view relative);

// The Content-Type of a file, by its extension.
const char* contentTypeOf(const std::filesystem::path& file);

}  // namespace sw::web
