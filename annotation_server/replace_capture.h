// The captioned image replaces the raw capture in one step, and only when it is whole: the
// image object writes it to a file beside the capture, which is renamed over the capture once it
// holds a complete JPEG stream. A save that stops half way (a full disk, a killed process) thus
// leaves the raw capture as it was.
#pragma once

#include <filesystem>

namespace sw {

// Where the new file is written first: beside the capture, in the same file system, under a
// hidden name that never matches a capture name's "_*.jpg" pattern of the retention step.
std::filesystem::path savingPathFor(const std::filesystem::path& capture);

// When `written` holds a whole JPEG stream, flushes it to disk, gives it the permissions of
// `target` and renames it over `target`; true then. Otherwise removes `written` (if it exists)
// and leaves `target` untouched; false then. Raises 75 "Path/File access error" when the
// rename itself fails (`written` is removed).
bool replaceWithWholeJpeg(const std::filesystem::path& written,
                          const std::filesystem::path& target);

}  // namespace sw
