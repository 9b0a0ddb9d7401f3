#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/automation_error.h"

namespace sw {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int err) {
  raiseError(kErrPathFileAccess, std::string("Path/File access error (") + what + " " +
                                     path.string() + ": " + std::strerror(err) + ")");
}

}  // namespace

void replaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                           const std::function<void()>& beforeRename) {
  std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) fail(path, "cannot create a temporary file for", errno);
  auto discard = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    fail(path, what, err);
  };
  // Keep the old file's permissions; a new file gets the usual ones.
  struct stat st {};
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  for (size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      discard("cannot write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) discard("cannot flush", errno);
  if (beforeRename) {
    try {
      beforeRename();
    } catch (...) {
      ::close(fd);
      ::unlink(tmpl.c_str());
      throw;
    }
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    fail(path, "cannot close", err);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    fail(path, "cannot replace", err);
  }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

FileLock::FileLock(const std::filesystem::path& path) : path_(path) {
  // The holder removes the file on release, so a waiter may be granted the lock on a file that
  // is gone or already replaced by a newer one: such a lock guards nothing, take it again on
  // the file the path names now.
  while (true) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) fail(path, "cannot open the lock file", errno);
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held = {};
    struct stat named = {};
    if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return;
    }
    ::close(fd_);
  }
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Removed while still held, so no one can lock this file and then find it gone unnoticed.
  ::unlink(path_.c_str());
  ::close(fd_);  // closing releases the lock
}

}  // namespace sw
