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

// The absolute `path`, when it names an existing regular file below `root` reached through no
// link that leaves it; as a path without symbolic links.
std::optional<std::filesystem::path> fileBelowRoot(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);
// The absolute `path` of a file to be written, when its folder is `root` or a folder below it
// (reached through no link that leaves it) and the name itself is free or a regular file, not a
// link or anything else; as a path whose folder has no symbolic links.
std::optional<std::filesystem::path> newFileBelowRoot(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

// The Content-Type of a file, by its extension.
const char* contentTypeOf(const std::filesystem::path& file);

}  // namespace sw::web
