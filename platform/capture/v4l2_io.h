// The system calls a V4L2 device makes, behind one small interface: the program uses libv4l2
// (which converts exotic pixel formats and knows the quirks of many cards); tests put a
// stand-in card in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sw::capture {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // As open(2), close(2), ioctl(2), mmap(2) with PROT_READ | PROT_WRITE and MAP_SHARED,
  // munmap(2): -1 (MAP_FAILED for mmap) with errno set on failure.
  virtual int open(const std::string& path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(size_t length, int fd, int64_t offset) = 0;
  virtual int munmap(void* start, size_t length) = 0;
  // Waits up to `timeoutMs` for a filled buffer: 1 ready, 0 none within the time, -1 an error.
  virtual int waitFrame(int fd, int timeoutMs) = 0;
};

// The real calls, through libv4l2.
std::shared_ptr<V4l2Io> libv4l2Io();

// ioctl that retries when a signal interrupted it.
int xioctl(V4l2Io& io, int fd, unsigned long request, void* arg);

}  // namespace sw::capture
