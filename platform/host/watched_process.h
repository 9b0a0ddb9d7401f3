// A process the host may have to end, held by a pidfd: a signal sent through it never reaches
// another process that later got the same number, and its end can be seen whether or not the
// host is its parent (the servers the plug-in starts are the plug-in's children).
//
//   auto plugin = WatchedProcess::open(pid);
//   std::vector<WatchedProcess> servers = descendantsOf(pid);
//   if (plugin && !plugin->ended()) plugin->signal(SIGTERM);
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace sw {

class WatchedProcess {
 public:
  // No value when the process no longer exists.
  static std::optional<WatchedProcess> open(pid_t pid);
  ~WatchedProcess();
  WatchedProcess(WatchedProcess&& other) noexcept;
  WatchedProcess& operator=(WatchedProcess&& other) noexcept;
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True once the process has ended (also while it waits, as a zombie, for its parent).
  bool ended() const;
  // Sends `signal` unless the process has ended.
  void signal(int signal) const;

 private:
  WatchedProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_ = 0;
  int fd_ = -1;
};

// The processes `pid` has started and theirs, as they are now, parents before their children.
std::vector<WatchedProcess> descendantsOf(pid_t pid);

}  // namespace sw
