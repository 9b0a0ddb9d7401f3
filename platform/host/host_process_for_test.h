// The snapwatch-host program as a process of a test: its console on a pipe, its output read with
// a bound, in a process group of its own so that whatever it leaves behind can be found and, when
// the test fails, ended.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace sw::testing {

using namespace std::chrono_literals;

constexpr auto kBound = 60s;  // reached only when something is broken

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// The program in a process group of its own, so that every process it leaves behind can be
// found (and, when the test fails, stopped).
class HostProcess {
 public:
  enum class Errors { Apart, InTheOutput };
  explicit HostProcess(const std::vector<std::string>& args, Errors errors = Errors::Apart,
                       const char* program = HOST_PROGRAM) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_.write, STDOUT_FILENO);
    if (errors == Errors::InTheOutput)
      posix_spawn_file_actions_adddup2(&actions, output_.write, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> copies = args;
    copies.insert(copies.begin(), program);
    std::vector<char*> argv;
    for (auto& a : copies)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = posix_spawn(&pid_, program, &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    input_.closeRead();
    output_.closeWrite();
  }
  ~HostProcess() {
    if (started_ && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }

  void write(std::string_view text) {
    ASSERT_EQ(::write(input_.write, text.data(), text.size()), ssize_t(text.size()));
  }

  void closeInput() { input_.closeWrite(); }

  // Standard output until every process that holds it (the host and the servers it started)
  // has closed it, or the bound has passed (then false).
  bool readToEnd(std::string& text, std::chrono::milliseconds bound) {
    return readUntil(text, {}, bound);
  }

  // Standard output until `wanted` has appeared in it after `from` (an empty one: until its
  // end), or the output ended or the bound has passed (then false).
  bool readUntil(std::string& text, std::string_view wanted, std::chrono::milliseconds bound,
                 size_t from = 0) {
    if (!wanted.empty() && text.find(wanted, from) != std::string::npos) return true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd fd{output_.read, POLLIN, 0};
      if (::poll(&fd, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(output_.read, buffer, sizeof buffer);
      if (n == 0) return wanted.empty();
      if (n < 0 && errno != EINTR) return false;
      if (n > 0) text.append(buffer, size_t(n));
      if (!wanted.empty() && text.find(wanted, from) != std::string::npos) return true;
    }
  }

  // The program's wait status once it has ended, waiting at most `bound`.
  std::optional<int> waitForExit(std::chrono::milliseconds bound) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd < 0) return {};
    pollfd fd{pidfd, POLLIN, 0};
    const bool ended = ::poll(&fd, 1, int(bound.count())) == 1;
    ::close(pidfd);
    if (!ended) return {};
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return {};
    reaped_ = true;
    return status;
  }

 private:
  Pipe input_;
  Pipe output_;
  pid_t pid_ = 0;
  bool started_ = false;
  bool reaped_ = false;
};

}  // namespace sw::testing
