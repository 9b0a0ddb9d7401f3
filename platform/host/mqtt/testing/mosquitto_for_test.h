// Debian's mosquitto broker for one test: a process the test owns, on a free port of 127.0.0.1,
// with its configuration in a folder of its own; ended by its process id. Every wait on it is
// bounded and ends on an event (its "running" line, its exit).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/broker/event_loop.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::mqtt::testing {

using namespace std::chrono_literals;

// Reached only when something is broken.
inline constexpr auto kBound = 20s;

// A port nothing listens on right now.
inline int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(s);
    throw std::runtime_error("no free port");
  }
  ::close(s);
  return ntohs(address.sin_port);
}

// Starts `args` as a child that the kernel ends should this process die first (a crash or an
// abort leaves no broker behind); its standard output and error go to `output` (-1: discarded).
// Watch it on the loop right after, with no turn of the loop in between.
inline pid_t startOwnedChild(std::vector<std::string> args, int output) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const int devNull = output < 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int to = output < 0 ? devNull : output;
    ::dup2(to, STDOUT_FILENO);
    ::dup2(to, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (devNull >= 0) ::close(devNull);
  if (pid < 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Runs a program to its end, its output discarded, waiting on the loop (bounded); gives its
// wait status.
inline int runProgram(broker::EventLoop& loop, std::vector<std::string> args) {
  const pid_t pid = startOwnedChild(args, -1);
  auto status = std::make_shared<std::optional<int>>();
  loop.watchChild(pid, [status](int s) { *status = s; });
  if (!loop.runUntil([&] { return status->has_value(); }, kBound)) {
    ::kill(pid, SIGKILL);
    loop.runUntil([&] { return status->has_value(); }, kBound);
    throw std::runtime_error(args[0] + " did not end");
  }
  return **status;
}

struct MosquittoOptions {
  std::string user;  // with a user, anonymous clients are refused
  std::string password;
  bool tls = false;  // a self-signed certificate for "localhost"; cert() is the CA file
};

class MosquittoForTest {
 public:
  using Options = MosquittoOptions;

  explicit MosquittoForTest(broker::EventLoop& loop, Options options = {})
      : loop_(loop), options_(std::move(options)) {
    const auto folder = home_.path();
    if (options_.tls) {
      // One self-signed certificate, its own authority; an EC key is quick to make.
      const int status = runProgram(
          loop_, {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  (folder / "key.pem").string(), "-out", cert().string(), "-days", "2", "-subj",
                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-batch"});
      if (status != 0) throw std::runtime_error("openssl could not make a certificate");
    }
    if (!options_.user.empty()) {
      const int status =
          runProgram(loop_, {"/usr/bin/mosquitto_passwd", "-b", "-c",
                             (folder / "passwords").string(), options_.user, options_.password});
      if (status != 0) throw std::runtime_error("mosquitto_passwd failed");
      std::filesystem::permissions(folder / "passwords", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    }
    // A port taken between the look and the start: try another.
    for (int tries = 0; tries < 5; ++tries) {
      port_ = freePort();
      writeConfig();
      if (start()) return;
    }
    throw std::runtime_error("mosquitto did not start:\n" + output());
  }

  ~MosquittoForTest() { stop(); }

  int port() const { return port_; }
  std::filesystem::path cert() const { return home_.path() / "cert.pem"; }

  // Starts the broker (again, on the same port); true once it runs.
  bool start() {
    stop();
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    pid_t pid = 0;
    try {
      pid = startOwnedChild({MOSQUITTO_BROKER, "-c", (home_.path() / "mosquitto.conf").string()},
                            pipe[1]);
    } catch (...) {
      ::close(pipe[0]);
      ::close(pipe[1]);
      throw;
    }
    ::close(pipe[1]);
    running_ = std::make_shared<Run>();
    running_->pid = pid;
    auto run = running_;
    loop_.watchChild(pid, [run](int) { run->ended = true; });
    // Its output, read on a thread of its own until the process closes it.
    run->reader = std::thread([run, fd = pipe[0]] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(run->mutex);
        run->output.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    });
    loop_.runUntil([&] { return run->ended || run->contains(" running"); }, kBound);
    return !run->ended && run->contains(" running");
  }

  // Ends the broker by its process id: SIGTERM, then SIGKILL after a bound.
  void stop() {
    if (!running_) return;
    auto run = std::move(running_);
    if (!run->ended) {
      ::kill(run->pid, SIGTERM);
      if (!loop_.runUntil([&] { return run->ended; }, kBound)) {
        ::kill(run->pid, SIGKILL);
        loop_.runUntil([&] { return run->ended; }, kBound);
      }
    }
    if (run->reader.joinable()) run->reader.join();
    std::lock_guard lock(run->mutex);
    earlier_ += run->output;
  }

  std::string output() const {
    std::string all = earlier_;
    if (running_) {
      std::lock_guard lock(running_->mutex);
      all += running_->output;
    }
    return all;
  }

 private:
  struct Run {
    pid_t pid = 0;
    bool ended = false;
    std::thread reader;
    mutable std::mutex mutex;
    std::string output;
    bool contains(const char* text) const {
      std::lock_guard lock(mutex);
      return output.find(text) != std::string::npos;
    }
  };

  void writeConfig() {
    const auto folder = home_.path();
    std::ofstream config(folder / "mosquitto.conf");
    config << "listener " << port_ << " 127.0.0.1\n"
           << "persistence false\n"
           << "set_tcp_nodelay true\n"  // no wait for an ACK before a small message goes out
           << "log_dest stderr\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
           << "user root\n";  // a broker started as root stays root, to read this folder
    if (options_.user.empty()) {
      config << "allow_anonymous true\n";
    } else {
      config << "allow_anonymous false\npassword_file " << (folder / "passwords").string() << "\n";
    }
    if (options_.tls) {
      config << "certfile " << cert().string() << "\nkeyfile " << (folder / "key.pem").string()
             << "\n";
    }
  }

  broker::EventLoop& loop_;
  Options options_;
  TempHomeForTest home_;
  int port_ = 0;
  std::shared_ptr<Run> running_;
  std::string earlier_;
};

}  // namespace sw::mqtt::testing
