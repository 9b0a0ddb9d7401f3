// Cameras whose frames carry their number, for tests and benchmarks that must know which frame
// a picture shows: a generator of ours writes grey 640 x 480 frames to ffmpeg, which serves them
// as MJPEG over HTTP at the frame rate (-re paces its reading, so the generator's writes block
// until a frame is due), and frameNumber() reads the number back from a JPEG. Frame k has its
// number in 16 blocks across the top (white: a one bit, the lowest bit first), their opposite in
// the row below, and a photo-like texture elsewhere so that its JPEG is as large as a camera's.
//
// Also a TCP proxy that counts the connections it passes on: how often a camera was opened.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/testing/decoded_jpeg.h"
#include "platform/capture/testing/stream_servers.h"

namespace sw::capture::testing {

inline constexpr int kNumberedWidth = 640;
inline constexpr int kNumberedHeight = 480;
inline constexpr int kNumberBits = 16;
inline constexpr int kBlock = 40;  // pixels, a side of one bit's block

// The number shown in a decoded frame; no value when the two rows do not agree (not one of ours,
// or damaged).
inline std::optional<int> frameNumber(const DecodedJpeg& picture) {
  if (picture.width != kNumberedWidth || picture.height != kNumberedHeight) return std::nullopt;
  int number = 0;
  for (int bit = 0; bit < kNumberBits; ++bit) {
    const int x0 = bit * kBlock + 10, x1 = bit * kBlock + kBlock - 10;
    const bool one = picture.mean(1, x0, 10, x1, kBlock - 10) > 128;
    const bool opposite = picture.mean(1, x0, kBlock + 10, x1, 2 * kBlock - 10) > 128;
    if (one == opposite) return std::nullopt;
    if (one) number |= 1 << bit;
  }
  return number;
}

inline std::optional<int> frameNumber(const std::filesystem::path& jpeg) {
  const auto picture = decodeJpeg(jpeg);
  return picture ? frameNumber(*picture) : std::nullopt;
}

inline std::optional<int> frameNumberOfBytes(const std::string& jpeg) {
  const auto picture = decodeJpegBytes(jpeg);
  return picture ? frameNumber(*picture) : std::nullopt;
}

class NumberedMjpegServer {
 public:
  explicit NumberedMjpegServer(int fps = 10, int quality = 5) : fps_(fps), quality_(quality) {
    // The generator writes to ffmpeg's pipe: ffmpeg's end is an error there, not this process's.
    ::signal(SIGPIPE, SIG_IGN);
    port_ = freePort();
    // The texture: a few waves and some noise, the same in every frame.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 12);
    texture_.resize(kNumberedWidth * kNumberedHeight);
    for (int y = 0; y < kNumberedHeight; ++y)
      for (int x = 0; x < kNumberedWidth; ++x) {
        const double v = 128 + 50 * std::sin(x * 0.031) * std::cos(y * 0.047) +
                         30 * std::sin((x + y) * 0.013) + noise(random);
        texture_[y * kNumberedWidth + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  }
  ~NumberedMjpegServer() { stop(); }
  NumberedMjpegServer(const NumberedMjpegServer&) = delete;
  NumberedMjpegServer& operator=(const NumberedMjpegServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cam.mjpg"; }

  // (Re)starts ffmpeg on its port and the generator; frames are numbered on from where they
  // were. Returns once ffmpeg listens.
  void start() {
    stop();
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string size = std::to_string(kNumberedWidth) + "x" + std::to_string(kNumberedHeight);
    std::vector<std::string> argv{"/usr/bin/ffmpeg", "-hide_banner", "-nostdin",
                                  "-nostats",        "-loglevel",    "error"};
    // Our frames on standard input, taken at the frame rate.
    argv.insert(argv.end(), {"-re", "-f", "rawvideo", "-pix_fmt", "gray", "-s", size, "-r",
                             std::to_string(fps_), "-i", "pipe:0"});
    // Each frame encoded as it comes (frame threads would hold one back) and sent at once, as a
    // camera sends it.
    argv.insert(argv.end(), {"-threads", "1", "-q:v", std::to_string(quality_), "-f", "mpjpeg",
                             "-content_type", "multipart/x-mixed-replace;boundary=ffmpeg",
                             "-flush_packets", "1", "-listen", "1", url()});
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      // The frames come on standard input (dup2 leaves the new descriptor open at exec).
      ::dup2(input[0], 0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (auto& a : argv)
        args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(input[0]);
    pipe_ = input[1];
    generator_ = std::thread([this] { generate(); });
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!listening(port_)) {
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("ffmpeg did not listen");
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 5);  // looks at the socket table again: a bounded wait on a condition
    }
  }

  // Ends ffmpeg (its client sees the stream end) and the generator.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    stopGenerator();
  }

  // Whether ffmpeg has ended (its one client went): start() serves the next.
  bool ended() {
    if (pid_ <= 0) return true;
    return ::waitpid(pid_, nullptr, WNOHANG) == pid_ ? (pid_ = -1, stopGenerator(), true) : false;
  }

  // When ffmpeg took frame k from the generator: the frame's time. No value for a frame not
  // written yet.
  std::optional<std::chrono::steady_clock::time_point> frameTime(int k) const {
    std::lock_guard lock(mutex_);
    if (k < 0 || static_cast<size_t>(k) >= written_.size()) return std::nullopt;
    return written_[k];
  }
  int framesWritten() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(written_.size());
  }

 private:
  void stopGenerator() {
    if (pipe_ >= 0) ::close(pipe_);  // the generator's write fails now
    pipe_ = -1;
    if (generator_.joinable()) generator_.join();
  }

  void generate() {
    std::vector<uint8_t> frame(texture_);
    for (;;) {
      int k;
      {
        std::lock_guard lock(mutex_);
        k = static_cast<int>(written_.size());
      }
      frame = texture_;
      for (int bit = 0; bit < kNumberBits; ++bit) {
        const bool one = (k >> bit) & 1;
        for (int y = 0; y < 2 * kBlock; ++y) {
          const bool white = y < kBlock ? one : !one;
          std::fill_n(frame.begin() + y * kNumberedWidth + bit * kBlock, kBlock,
                      white ? uint8_t{255} : uint8_t{0});
        }
      }
      size_t at = 0;
      while (at < frame.size()) {
        const ssize_t n = ::write(pipe_, frame.data() + at, frame.size() - at);
        if (n <= 0) {
          if (n < 0 && errno == EINTR) continue;
          return;  // ffmpeg has gone
        }
        at += static_cast<size_t>(n);
      }
      std::lock_guard lock(mutex_);
      written_.push_back(std::chrono::steady_clock::now());
    }
  }

  int fps_, quality_;
  int port_ = 0;
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::vector<uint8_t> texture_;
  std::thread generator_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> written_;
};

// Passes TCP connections from its own port on to `target`, counting them.
class CountingProxy {
 public:
  explicit CountingProxy(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("proxy: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    thread_ = std::thread([this] { run(); });
  }
  ~CountingProxy() {
    ::write(wakeWrite_, "x", 1);
    thread_.join();
    for (auto& [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (auto& [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      // Only the pairs polled: one accepted now is looked at next time.
      const size_t polled = pairs_.size();
      if (fds[1].revents & POLLIN) accept();
      std::vector<size_t> closed;
      for (size_t i = 0; i < polled; ++i) {
        const auto& [a, b] = pairs_[i];
        if (!pass(fds[2 + 2 * i], a, b) || !pass(fds[3 + 2 * i], b, a)) closed.push_back(i);
      }
      for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        ::close(pairs_[*it].first);
        ::close(pairs_[*it].second);
        pairs_.erase(pairs_.begin() + static_cast<long>(*it));
      }
    }
  }
  void accept() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ++connections_;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      ::close(client);
      return;
    }
    pairs_.emplace_back(client, server);
  }
  // Passes what `from` has to `to`; false when either side has closed.
  static bool pass(const pollfd& p, int from, int to) {
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = ::write(to, buffer + at, static_cast<size_t>(n - at));
      if (w <= 0) return false;
      at += w;
    }
    return true;
  }

  int target_;
  int port_ = 0;
  int listener_ = -1, wakeRead_ = -1, wakeWrite_ = -1;
  std::atomic<int> connections_{0};
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

}  // namespace sw::capture::testing
