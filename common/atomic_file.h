// Replacing a file so that a crash or a failed write never leaves half of it: the new content
// goes to a temporary file beside it, is flushed to disk, and is renamed over the old one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sw {

// Raises 75 "Path/File access error" (with the system's reason) when the file cannot be
// written; the old file is then unchanged and no temporary file is left behind.
// `beforeRename`, for tests, runs after the temporary file is written and may throw.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const std::function<void()>& beforeRename = {});

// Reads a whole file; no value when it cannot be opened.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Holds an exclusive advisory lock on `path` for a read-modify-write shared by several
// processes. The lock file exists only while a lock is held: it is created here and removed
// on release.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace sw
