#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/automation_error.h"

namespace sw {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int err) {
  raiseError(kErrPathFileAccess, std::string("Path/File access error (") + what + " " +
                                     path.string() + ": " + std::strerror(err) + ")");
}

// Six letters or digits, different for every call of the process and unlikely to repeat across
// processes.
std::string uniqueSuffix() {
  static std::atomic<uint32_t> counter{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
    bits = (static_cast<uint64_t>(::getpid()) << 20) ^ static_cast<uint64_t>(::time(nullptr));
  }
  bits += counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out(6, '0');
  for (char& c : out) {
    c = kLetters[bits % 62];
    bits /= 62;
  }
  return out;
}

// The file a path names after following symbolic links, dangling ones included, as opening it
// for writing would.
std::filesystem::path followLinks(std::filesystem::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
    std::filesystem::path link = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(const std::filesystem::path& target) : target_(target) {}

AtomicOutputFile::~AtomicOutputFile() {
  discard();
}

bool AtomicOutputFile::open() {
  discard();
  const std::filesystem::path target = followLinks(target_);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    stream_ = std::fopen(target.c_str(), "wb");
    return stream_ != nullptr;
  }
  target_ = target;
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  // At most 200 bytes of the name, so that the hidden name fits in a folder entry.
  const std::string name = target.filename().string().substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = (dir / ("." + name + "." + uniqueSuffix())).string();
    // Mode 0666 less the umask, as a new file opened for writing gets.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (exists) {
      // The old file's owner (where the process may give it) and permissions.
      [[maybe_unused]] int ignored = ::fchown(fd, st.st_uid, st.st_gid);
      ::fchmod(fd, st.st_mode & 07777);
    }
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = err;
      return false;
    }
    temp_ = std::move(temp);
    return true;
  }
  errno = EEXIST;
  return false;
}

bool AtomicOutputFile::finish() {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  int err = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) err = errno ? errno : EIO;
  if (std::fclose(stream_) != 0 && !err) err = errno;
  stream_ = nullptr;
  if (err) {
    discard();
    errno = err;
    return false;
  }
  finished_ = true;
  return true;
}

bool AtomicOutputFile::replace() {
  if (!finished_) {
    errno = EBADF;
    return false;
  }
  if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    errno = err;
    return false;
  }
  temp_.clear();
  finished_ = false;
  return true;
}

void AtomicOutputFile::discard() {
  const int err = errno;
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  finished_ = false;
  errno = err;
}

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
