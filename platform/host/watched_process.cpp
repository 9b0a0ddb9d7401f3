#include "platform/host/watched_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace sw {
namespace {

// The children of every thread of `pid` (/proc/PID/task/TID/children).
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;)
      children.push_back(child);
  }
  return children;
}

// The parent of `pid` as /proc/PID/stat gives it (the field after the name, which is in
// parentheses and may itself hold blanks and parentheses); 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

}  // namespace

std::optional<WatchedProcess> WatchedProcess::open(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::nullopt;
  return WatchedProcess(pid, fd);
}

WatchedProcess::~WatchedProcess() {
  if (fd_ >= 0) ::close(fd_);
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : pid_(other.pid_), fd_(std::exchange(other.fd_, -1)) {}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    pid_ = other.pid_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool WatchedProcess::ended() const {
  if (fd_ < 0) return true;
  // A pidfd becomes readable when its process ends.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

void WatchedProcess::signal(int signal) const {
  if (fd_ >= 0) ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0);
}

std::vector<WatchedProcess> descendantsOf(pid_t pid) {
  std::vector<WatchedProcess> found;
  std::vector<pid_t> parents{pid};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (pid_t child : childrenOf(parent)) {
      auto process = WatchedProcess::open(child);
      // The number may have passed to another process between the listing and the open: the
      // one held must still be a child of the parent it was listed under.
      if (!process || parentOf(child) != parent) continue;
      parents.push_back(child);
      found.push_back(std::move(*process));
    }
  }
  return found;
}

}  // namespace sw
