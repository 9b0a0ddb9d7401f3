#include "annotation_server/replace_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/automation_error.h"

namespace sw {
namespace {

// A JPEG stream opens with the start-of-image marker and ends with the end-of-image marker
// (ITU T.81, B.2.1). Inside the entropy-coded data a 0xFF byte is always followed by a stuffed
// 0x00 or a restart marker, so a stream cut off anywhere before its end does not end in FF D9.
constexpr unsigned char kStartOfImage[2] = {0xFF, 0xD8};
constexpr unsigned char kEndOfImage[2] = {0xFF, 0xD9};

bool readAt(int fd, unsigned char (&bytes)[2], off_t offset) {
  return ::pread(fd, bytes, sizeof bytes, offset) == static_cast<ssize_t>(sizeof bytes);
}

bool holdsWholeJpeg(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4) return false;
  unsigned char first[2], last[2];
  return readAt(fd, first, 0) && readAt(fd, last, st.st_size - 2) &&
         std::memcmp(first, kStartOfImage, 2) == 0 && std::memcmp(last, kEndOfImage, 2) == 0;
}

}  // namespace

std::filesystem::path savingPathFor(const std::filesystem::path& capture) {
  return capture.parent_path() / ("." + capture.filename().string() + ".saving");
}

bool replaceWithWholeJpeg(const std::filesystem::path& written,
                          const std::filesystem::path& target) {
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Flushed before the rename, so that a crash right after it finds the new content on disk.
  const bool whole = holdsWholeJpeg(fd) && ::fsync(fd) == 0;
  if (whole) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  }
  ::close(fd);
  if (!whole) {
    ::unlink(written.c_str());
    return false;
  }
  if (::rename(written.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(written.c_str());
    raiseError(kErrPathFileAccess, std::string("Path/File access error (cannot replace ") +
                                       target.string() + ": " + std::strerror(err) + ")");
  }
  return true;
}

}  // namespace sw
