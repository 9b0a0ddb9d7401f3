// Real camera servers for tests and benchmarks, each a process the test starts and ends by its
// id: ffmpeg serving MJPEG over HTTP (one client, then it exits: start it again for the next
// connection) and the RTSP test server on gst-rtsp-server (H.264). A server that cannot start
// throws; every wait for one is bounded.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sw::capture::testing {

using namespace std::chrono_literals;

// A TCP port of 127.0.0.1 that nothing listens on now.
inline int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Whether a socket listens on 127.0.0.1:port (or any address), from /proc/net/tcp.
inline bool listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the header
  char hex[8];
  std::snprintf(hex, sizeof hex, ":%04X", port);
  while (std::getline(in, line)) {
    // "  sl  local_address rem_address   st ...": local "0100007F:1F90", state 0A is LISTEN.
    char local[64], remote[64], state[8];
    if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, remote, state) != 3) continue;
    const std::string l = local;
    if (l.size() > 5 && l.substr(l.size() - 5) == hex && std::string(state) == "0A") return true;
  }
  return false;
}

class ServerProcess {
 public:
  // Starts `argv` (argv[0] a full path) with its standard output and error on one pipe. The
  // child ends with this process if the test dies.
  explicit ServerProcess(std::vector<std::string> argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
    exitWatch_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~ServerProcess() {
    stop();
    ::close(output_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return text_; }

  // Waits until `ready()` holds, looking again whenever the server writes something and at
  // least every 5 ms; false when the server ended or `bound` passed first.
  template <class F>
  bool waitFor(F ready, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end || exited()) return false;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) readOutput();
    }
    return true;
  }
  // The rest of the first output line that starts with `prefix`.
  std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds bound) {
    std::optional<std::string> found;
    waitFor(
        [&] {
          for (size_t at = 0; (at = text_.find(prefix, at)) != std::string::npos; ++at) {
            if (at != 0 && text_[at - 1] != '\n') continue;
            const size_t eol = text_.find('\n', at);
            if (eol == std::string::npos) return false;
            found = text_.substr(at + prefix.size(), eol - at - prefix.size());
            return true;
          }
          return false;
        },
        bound);
    return found;
  }

  bool exited() {
    if (reaped_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }
  // Ends the server: SIGTERM, a bounded wait for its end, then SIGKILL.
  void stop() {
    if (exited()) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    pollfd p{exitWatch_, POLLIN, 0};
    if (exitWatch_ < 0 || ::poll(&p, 1, 5000) <= 0) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    if (exitWatch_ >= 0) ::close(exitWatch_);
    exitWatch_ = -1;
  }

 private:
  void readOutput() {
    char buf[4096];
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n > 0) text_.append(buf, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int exitWatch_ = -1;
  bool reaped_ = false;
  std::string text_;
};

// ffmpeg serving test pictures as MJPEG over HTTP at http://127.0.0.1:PORT/cam.mjpg.
class MjpegServer {
 public:
  explicit MjpegServer(int width = 640, int height = 480, int fps = 10)
      : port_(freePort()), width_(width), height_(height), fps_(fps) {}
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cam.mjpg"; }
  // (Re)starts it on its port; returns once it listens.
  void start() {
    stop();
    const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
    process_ = std::make_unique<ServerProcess>(std::vector<std::string>{
        "/usr/bin/ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-re",
        "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + std::to_string(fps_), "-q:v",
        "5", "-f", "mpjpeg", "-content_type", "multipart/x-mixed-replace;boundary=ffmpeg",
        "-listen", "1", url()});
    // ffmpeg says nothing when it listens: the socket table does.
    if (!process_->waitFor([&] { return listening(port_); }, 20s))
      throw std::runtime_error("ffmpeg did not listen: " + process_->output());
  }
  void stop() { process_.reset(); }
  ServerProcess* process() { return process_.get(); }

 private:
  int port_, width_, height_, fps_;
  std::unique_ptr<ServerProcess> process_;
};

// The RTSP test server at rtsp://127.0.0.1:PORT/cam (H.264).
class RtspServer {
 public:
  explicit RtspServer(int width = 640, int height = 480, int fps = 10)
      : width_(width), height_(height), fps_(fps) {}
  int port() const { return port_; }
  std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/cam"; }
  // (Re)starts it, on the port it had before if any; returns once it listens.
  void start() {
    stop();
    process_ = std::make_unique<ServerProcess>(std::vector<std::string>{
        RTSP_TEST_SERVER, std::to_string(port_), std::to_string(width_), std::to_string(height_),
        std::to_string(fps_)});
    const auto ready = process_->waitForLine("READY ", 20s);
    if (!ready) throw std::runtime_error("the RTSP test server did not start: " + process_->output());
    port_ = std::stoi(*ready);
  }
  void stop() { process_.reset(); }
  ServerProcess* process() { return process_.get(); }

 private:
  int port_ = 0;
  int width_, height_, fps_;
  std::unique_ptr<ServerProcess> process_;
};

}  // namespace sw::capture::testing
