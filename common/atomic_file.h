// Replacing a file so that a crash or a failed write never leaves half of it: the new content
// goes to a temporary file beside it, is flushed to disk, and is renamed over the old one.
#pragma once

#include <cstdio>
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

// A file written through a stream that takes the place of `target` only once it is complete:
// the bytes go to a temporary file beside the target, hidden and not ending in the target's
// extension (".name.jpg.XXXXXX", so a folder's "name_*.jpg" never counts it), which finish()
// writes out and closes and replace() renames over the target. A failed or missing step removes
// the temporary file and leaves the target as it was. The file is not synced to disk (that
// would cost a small picture a third of its time): a process that dies at any point leaves the
// target whole, and after a power cut ext4 in its default mode keeps the old or the new file.
// A symbolic link is followed, as opening the target would. A target that exists and is no
// regular file (a device, a pipe) holds nothing to keep: it is written directly.
class AtomicOutputFile {
 public:
  explicit AtomicOutputFile(const std::filesystem::path& target);
  ~AtomicOutputFile();  // discards what was not replaced
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

  // Creates the temporary file with the target's permissions (new files get the usual ones);
  // false, with errno set, when it cannot be made or the target is a folder.
  bool open();
  FILE* stream() const { return stream_; }
  // Writes out the stream's buffer and closes it; false (errno set) when any write failed.
  bool finish();
  // Renames the finished file over the target; false (errno set) when it cannot.
  bool replace();
  // Closes and removes the temporary file, if any.
  void discard();

 private:
  std::filesystem::path target_;
  std::string temp_;  // empty when writing the target directly
  FILE* stream_ = nullptr;
  bool finished_ = false;
};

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
