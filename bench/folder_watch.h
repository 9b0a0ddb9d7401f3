// For the benchmarks: the time each file appears in a folder (renamed into place or written
// and closed), stamped by a thread of its own with inotify. Hidden files (a capture's temporary
// file) are left out.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sw::bench {

// Stamps every file that appears in a folder, from a thread of its own.
class FolderWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Seen {
    Clock::time_point at;
    std::string name;
  };

  explicit FolderWatch(const std::filesystem::path& folder) {
    fd_ = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { run(); });
  }
  ~FolderWatch() {
    stop_ = true;  // seen by the thread within its poll's 100 ms
    thread_.join();
    close(fd_);
  }
  // The time the first file appeared after `since`, if one has.
  std::optional<Clock::time_point> firstAfter(Clock::time_point since) {
    const auto seen = firstFileAfter(since);
    return seen ? std::optional(seen->at) : std::nullopt;
  }
  // The first file that appeared after `since`, and when.
  std::optional<Seen> firstFileAfter(Clock::time_point since) {
    std::lock_guard lock(mutex_);
    for (const auto& s : stamps_)
      if (s.at >= since) return s;
    return std::nullopt;
  }

 private:
  void run() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      const auto now = Clock::now();
      for (ssize_t i = 0; i < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buffer + i);
        if (e->len && e->name[0] != '.') {
          std::lock_guard lock(mutex_);
          stamps_.push_back({now, e->name});
        }
        i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Seen> stamps_;
};

}  // namespace sw::bench
