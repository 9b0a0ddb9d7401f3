/*
 * Sends each V4l2Io call to its libv4l2 counterpart in place of the plain system call, and waits
 * for frames with poll; xioctl repeats an ioctl that a signal interrupted.
 */
#include "platform/capture/v4l2_io.h"

#include <libv4l2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>

namespace sw::capture {
namespace {

class Libv4l2Io final : public V4l2Io {
 public:
  int open(const std::string& path, int flags) override { return v4l2_open(path.c_str(), flags); }
  int close(int fd) override { return v4l2_close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    return v4l2_ioctl(fd, request, arg);
  }
  void* mmap(size_t length, int fd, int64_t offset) override {
    return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int munmap(void* start, size_t length) override { return v4l2_munmap(start, length); }
  int waitFrame(int fd, int timeoutMs) override {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // Ready but with an error or hang-up means the node is gone: -1 with ENODEV rather than a
    // frame.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      errno = ENODEV;
      return -1;
    }
    return r;
  }
};

}  // namespace

std::shared_ptr<V4l2Io> libv4l2Io() {
  return std::make_shared<Libv4l2Io>();
}

int xioctl(V4l2Io& io, int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = io.ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace sw::capture
