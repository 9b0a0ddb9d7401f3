// Motion detection from the camera picture, side by side with Debian's `motion` daemon in one
// run, on the same 640 x 480, 10 frames a second MJPEG streams served over HTTP by ffmpeg:
//
//   motion_detection_bench [--minutes M] [--motion PATH] [--stream colour|grey|both]
//
// Each stream is made by our scene generator (sensor-like noise, a light switched on and off,
// the camera's switch to its black-and-white night picture and back, five people walking
// through at known frames), encoded to MJPEG beforehand, and served twice by `ffmpeg -re`: once
// to our reader (libavformat reading the packets, the grey decode at quarter scale, the
// detector) and once, through a small proxy that notes when each frame went out, to `motion`
// with the configuration printed at the start. Both run at once.
//
// (Motion opens the stream twice, so the proxy starts a server for each of its connections.)
// Reported per stream: CPU as a share of one core (process CPU time, ours split into reading
// the stream's packets, decoding and detecting; motion's whole process from /proc), events
// matched to the walks and false ones, and the latency from the arrival of the first frame in
// which a person is seen to the event (ours in frames and ms; motion's from its
// on_motion_detected and on_event_start hooks, which note the time). M defaults to 2 minutes;
// `--minutes 10` is the long run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_service/detection/motion_detector.h"
#include "camera_service/detection/testing/synthetic_scene.h"
#include "image_library/jpeg_codec.h"
#include "platform/capture/testing/stream_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace sw;
using namespace std::chrono_literals;
using capture::testing::freePort;
using capture::testing::listening;
using capture::testing::ServerProcess;
using detection::testing::MovingObject;
using detection::testing::SceneScript;
using detection::testing::SyntheticScene;

constexpr int kWidth = 640, kHeight = 480, kFps = 10;
constexpr int kWarmUp = 60;       // frames before the CPU is counted (both connected and learnt)
constexpr int kMatchWindow = 80;  // frames after a walk starts in which an event belongs to it

double realSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
// User and system time of a process, from /proc/PID/stat.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- the streams ----

struct Plan {
  std::string name;
  bool colour = true;
  int frames = 0;
  std::vector<int> walks;  // the first frame in which each person is seen
  SceneScript script;
  std::string events;  // what happens when, for the report
};

Plan makePlan(const std::string& name, bool colour, int minutes) {
  Plan p;
  p.name = name;
  p.colour = colour;
  p.frames = minutes * 60 * kFps;
  const int n = p.frames;
  SceneScript& s = p.script;
  s.width = kWidth;
  s.height = kHeight;
  s.seed = colour ? 11 : 12;
  s.noise = 6;  // a noisy still scene: a cheap sensor in the evening
  s.gain = 0.7;
  // A light switched on and off (the exposure follows in 3 frames), the night picture and back.
  s.light = {{.frame = n * 2 / 10, .gain = 1.2, .rampFrames = 3},
             {.frame = n * 4 / 10, .gain = 0.7, .rampFrames = 3}};
  s.nightFrame = n * 6 / 10;
  s.dayFrame = n * 8 / 10;
  // Five people walking through, at 16 pixels a frame, the first 16 pixels of them seen first.
  static constexpr uint8_t kCoats[5][3] = {
      {230, 200, 160}, {200, 60, 50}, {240, 240, 240}, {170, 170, 60}, {220, 150, 90}};
  for (int k = 0; k < 5; ++k) {
    const int first = n * (2 * k + 1) / 10;
    const bool rightwards = k % 2 == 0;
    s.objects.push_back({.firstFrame = first,
                         .lastFrame = first + 50,
                         .x = rightwards ? -48.0 : kWidth - 16.0,
                         .y = 200.0 + 40 * (k % 3),
                         .dx = rightwards ? 16.0 : -16.0,
                         .width = 64,
                         .height = 144,
                         .red = kCoats[k][0],
                         .green = kCoats[k][1],
                         .blue = kCoats[k][2]});
    p.walks.push_back(first);
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "walks at frames %d %d %d %d %d; light on at %d, off at %d; black and white "
                "from %d to %d",
                p.walks[0], p.walks[1], p.walks[2], p.walks[3], p.walks[4], n * 2 / 10, n * 4 / 10,
                s.nightFrame, s.dayFrame);
  p.events = text;
  return p;
}

// Renders the plan's frames into an MJPEG file through ffmpeg's encoder.
void encode(const Plan& plan, const fs::path& file) {
  const std::string command =
      std::string("/usr/bin/ffmpeg -hide_banner -nostdin -loglevel error -y ") +
      "-f rawvideo -pix_fmt " + (plan.colour ? "rgb24" : "gray") +
      " -s 640x480 -r 10 -i pipe:0 -c:v mjpeg -q:v 5 -f mjpeg " + file.string();
  FILE* out = ::popen(command.c_str(), "w");
  if (!out) throw std::runtime_error("ffmpeg");
  SyntheticScene scene(plan.script);
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * (plan.colour ? 3 : 1);
  std::vector<uint8_t> frame(bytes);
  for (int f = 0; f < plan.frames; ++f) {
    if (plan.colour) {
      scene.renderRgb(f, frame.data());
    } else {
      scene.renderGrey(f, frame.data());
    }
    if (std::fwrite(frame.data(), 1, bytes, out) != bytes)
      throw std::runtime_error("ffmpeg encode");
  }
  if (::pclose(out) != 0) throw std::runtime_error("ffmpeg encode failed");
}

// ffmpeg serving the file once, at its own pace, on a port of its own.
std::unique_ptr<ServerProcess> serve(const fs::path& file, int port) {
  auto p = std::make_unique<ServerProcess>(
      std::vector<std::string>{"/usr/bin/ffmpeg",
                               "-hide_banner",
                               "-nostdin",
                               "-nostats",
                               "-loglevel",
                               "error",
                               "-re",
                               "-f",
                               "mjpeg",
                               "-framerate",
                               "10",
                               "-i",
                               file.string(),
                               "-c",
                               "copy",
                               "-f",
                               "mpjpeg",
                               "-content_type",
                               "multipart/x-mixed-replace;boundary=ffmpeg",
                               "-listen",
                               "1",
                               "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg"});
  if (!p->waitFor([&] { return listening(port); }, 20s))
    throw std::runtime_error("ffmpeg did not listen: " + p->output());
  return p;
}

// ---- our side: libavformat reads the packets, the grey decode, the detector ----

struct OurRun {
  int scale = 4;                                     // the grey decode's: 160 x 120 (--scale)
  bool trace = false;                                // print each frame's verdict
  std::vector<double> arrival;                       // per frame
  std::vector<std::pair<int, double>> events;        // frame, time
  double readCpu = 0, decodeCpu = 0, detectCpu = 0;  // over frames kWarmUp .. end
  int countedFrames = 0;
  int decodeErrors = 0;
  std::string error;
};

void runOurs(const std::string& url, OurRun& run) {
  AVFormatContext* format = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "rw_timeout", "10000000", 0);
  if (avformat_open_input(&format, url.c_str(), nullptr, &options) < 0) {
    av_dict_free(&options);
    run.error = "cannot open " + url;
    return;
  }
  av_dict_free(&options);
  detection::MotionDetector detector;
  GreyPicture grey;
  AVPacket* packet = av_packet_alloc();
  for (int frame = 0;; ++frame) {
    const double c0 = threadCpuSeconds();
    if (av_read_frame(format, packet) < 0) break;
    const double c1 = threadCpuSeconds();
    const double now = realSeconds();
    run.arrival.push_back(now);
    bool decoded = true;
    try {
      decodeGreyScaled(packet->data, static_cast<size_t>(packet->size), run.scale, grey);
    } catch (const CImageException&) {
      decoded = false;
      ++run.decodeErrors;
    }
    const double c2 = threadCpuSeconds();
    if (decoded) {
      const detection::GreyFrame f{grey.pixels.data(), grey.width,        grey.height,
                                   grey.width,         grey.pictureWidth, grey.pictureHeight};
      const auto verdict =
          detector.feed(f, detection::Clock::time_point{} +
                               std::chrono::duration_cast<detection::Clock::duration>(
                                   std::chrono::duration<double>(now)));
      if (verdict.event) run.events.push_back({frame, realSeconds()});
      if (run.trace)
        std::printf("frame %d score %.4f%s%s value %d\n", frame, verdict.score,
                    verdict.learning ? " learning" : "", verdict.event ? " EVENT" : "",
                    static_cast<int>(verdict.value));
    }
    const double c3 = threadCpuSeconds();
    av_packet_unref(packet);
    if (frame >= kWarmUp) {
      run.readCpu += c1 - c0;
      run.decodeCpu += c2 - c1;
      run.detectCpu += c3 - c2;
      ++run.countedFrames;
    }
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
}

// ---- motion's side: a proxy that notes each frame's time, the daemon, its hooks ----

// Motion opens the stream twice (a look at it, then the stream it watches) and ffmpeg's server
// serves one connection: each connection to the proxy gets a server of its own, from the
// stream's first frame, until one has had the whole stream. The frame times are those of the
// connection that had the most frames.
class FrameProxy {
 public:
  FrameProxy(fs::path file, int frames, std::function<void(int frame)> onFrame)
      : file_(std::move(file)), frames_(frames), onFrame_(std::move(onFrame)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0)
      throw std::runtime_error("proxy listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FrameProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  std::vector<double> frameTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.size() > best_.size() ? times_ : best_;
  }
  int connections() const { return connections_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (times_.size() > best_.size()) best_ = times_;
        times_.clear();
        if (best_.size() >= static_cast<size_t>(frames_)) {  // the stream has been seen whole
          ::close(client);
          continue;
        }
      }
      const int port = freePort();
      std::unique_ptr<ServerProcess> ffmpeg;
      try {
        ffmpeg = serve(file_, port);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      if (ffmpeg && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        relay(client, server);
      ::close(server);
      ::close(client);
    }
  }
  // ffmpeg's HTTP server sends its answer in chunks (Transfer-Encoding: chunked), which
  // cameras do not and motion's netcam does not read: the proxy passes the plain stream on.
  struct Dechunker {
    bool inHeader = true;
    std::string pending;  // bytes not passed on yet
    size_t chunkLeft = 0;
    bool afterChunk = false;  // the CRLF after a chunk's data is due

    std::string feed(const char* data, size_t n) {
      pending.append(data, n);
      std::string out;
      for (;;) {
        if (inHeader) {
          const size_t end = pending.find("\r\n\r\n");
          if (end == std::string::npos) break;
          std::string header = pending.substr(0, end + 4);
          const size_t te = header.find("Transfer-Encoding: chunked\r\n");
          if (te != std::string::npos) header.erase(te, 28);
          out += header;
          pending.erase(0, end + 4);
          inHeader = false;
        } else if (chunkLeft > 0) {
          const size_t take = std::min(chunkLeft, pending.size());
          if (take == 0) break;
          out.append(pending, 0, take);
          pending.erase(0, take);
          chunkLeft -= take;
          afterChunk = chunkLeft == 0;
        } else {
          const size_t eol = pending.find("\r\n");
          if (eol == std::string::npos) break;
          if (afterChunk) {  // the chunk's closing CRLF
            pending.erase(0, eol + 2);
            afterChunk = false;
            continue;
          }
          chunkLeft = std::stoul(pending.substr(0, eol), nullptr, 16);
          pending.erase(0, eol + 2);
          if (chunkLeft == 0) break;  // the last chunk
        }
      }
      return out;
    }
  };

  void relay(int client, int server) {
    static const std::string kBoundary = "--ffmpeg\r\n";
    std::string tail;
    Dechunker dechunker;
    char buf[65536];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      if (p[0].revents) {
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0 || !sendAll(server, buf, n)) return;
      }
      if (p[1].revents) {
        const ssize_t n = ::read(server, buf, sizeof buf);
        if (n <= 0) return;
        const std::string plain = dechunker.feed(buf, static_cast<size_t>(n));
        // Count the boundaries that open each frame, across reads.
        std::string seen = tail + plain;
        for (size_t at = 0; (at = seen.find(kBoundary, at)) != std::string::npos;
             at += kBoundary.size()) {
          std::lock_guard<std::mutex> lock(mutex_);
          times_.push_back(realSeconds());
          onFrame_(static_cast<int>(times_.size()) - 1);
        }
        tail = seen.substr(seen.size() - std::min(seen.size(), kBoundary.size() - 1));
        if (!sendAll(client, plain.data(), static_cast<ssize_t>(plain.size()))) return;
      }
    }
  }
  static bool sendAll(int fd, const char* data, ssize_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= w;
    }
    return true;
  }

  fs::path file_;
  int frames_;
  std::function<void(int)> onFrame_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<double> times_, best_;
  std::thread thread_;
};

std::string motionConfig(const fs::path& dir, int port) {
  const fs::path hook = dir / "hook.sh";
  std::ostringstream c;
  c << "daemon off\n"
    << "setup_mode off\n"
    << "log_file " << (dir / "motion.log").string() << "\n"
    << "log_level 5\n"
    << "target_dir " << dir.string() << "\n"
    << "netcam_url http://127.0.0.1:" << port << "/cam.mjpg\n"
    << "width 640\nheight 480\n"
    << "framerate 15\n"    // as motion.conf ships it: above the stream's 10, so never behind
    << "threshold 1500\n"  // the default: 0.5 % of 640 x 480
    << "noise_level 32\n"  // the default, added to the level tuned
    << "noise_tune on\n"   // the guide: automatic noise level
    << "despeckle_filter EedDl\n"  // as motion.conf ships it
    << "lightswitch_percent 50\n"  // the guide: against lights switched on
    << "lightswitch_frames 5\n"
    << "minimum_motion_frames 1\n"  // the default
    << "event_gap 10\n"             // as our quiet time, so that a walk is one event
    << "pre_capture 0\npost_capture 0\n"
    << "picture_output off\nmovie_output off\n"  // we write nothing either
    << "webcontrol_port 0\nstream_port 0\n"
    << "on_event_start " << hook.string() << " event %v\n"
    << "on_motion_detected " << hook.string() << " motion %v\n";
  return c.str();
}

struct MotionRun {
  std::vector<double> frameTimes;
  std::vector<double> eventStarts, detections;  // hook times
  double cpu = 0;
  int cpuFrames = 0;
  int connections = 0;
  std::string log;
};

// ---- matching and the report ----

struct Verdict {
  std::vector<int> eventFrames;  // the frame each event came after
  int matched = 0, falseEvents = 0;
  std::vector<double> latencyMs;
  std::vector<int> latencyFrames;
};

Verdict judgeOurs(const Plan& plan, const OurRun& run) {
  Verdict v;
  std::vector<bool> taken(plan.walks.size());
  for (const auto& [frame, time] : run.events) {
    bool matched = false;
    for (size_t w = 0; w < plan.walks.size(); ++w) {
      const int first = plan.walks[w];
      if (frame >= first && frame < first + kMatchWindow && !taken[w]) {
        taken[w] = matched = true;
        ++v.matched;
        v.latencyFrames.push_back(frame - first);
        if (static_cast<size_t>(first) < run.arrival.size())
          v.latencyMs.push_back(1000 * (time - run.arrival[first]));
      }
    }
    if (!matched) ++v.falseEvents;
  }
  return v;
}

Verdict judgeMotion(const Plan& plan, const MotionRun& run) {
  Verdict v;
  auto frameOf = [&](double t) {
    const auto it = std::upper_bound(run.frameTimes.begin(), run.frameTimes.end(), t);
    return static_cast<int>(it - run.frameTimes.begin()) - 1;  // the last frame sent before t
  };
  std::vector<bool> taken(plan.walks.size());
  for (double t : run.eventStarts) {
    const int frame = frameOf(t);
    v.eventFrames.push_back(frame);
    bool matched = false;
    for (size_t w = 0; w < plan.walks.size(); ++w) {
      const int first = plan.walks[w];
      if (frame >= first && frame < first + kMatchWindow && !taken[w]) {
        taken[w] = matched = true;
        ++v.matched;
      }
    }
    if (!matched) ++v.falseEvents;
  }
  // Latency: the first hook of either kind after the walk's first frame went out.
  for (int first : plan.walks) {
    if (static_cast<size_t>(first) >= run.frameTimes.size()) continue;
    const double sent = run.frameTimes[first];
    double hook = 0;
    for (const auto* times : {&run.eventStarts, &run.detections}) {
      for (double t : *times) {
        if (t >= sent && t < sent + kMatchWindow / double(kFps) && (hook == 0 || t < hook))
          hook = t;
      }
    }
    if (hook > 0) {
      v.latencyMs.push_back(1000 * (hook - sent));
      v.latencyFrames.push_back(frameOf(hook) - first);
    }
  }
  return v;
}

template <class T>
std::string listOf(const std::vector<T>& values, const char* format) {
  std::string s;
  char item[32];
  for (const T& v : values) {
    std::snprintf(item, sizeof item, format, v);
    s += (s.empty() ? "" : " ") + std::string(item);
  }
  return s.empty() ? "-" : s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct StreamResult {
  Plan plan;
  OurRun ours;
  MotionRun motion;
};

}  // namespace

int main(int argc, char** argv) {
  int minutes = 2;
  std::string motionProgram = "/usr/bin/motion", which = "both";
  bool trace = false, keep = false;
  int scale = 4;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc) {
      minutes = std::max(2, std::atoi(argv[++i]));  // walks 24 s apart, over the quiet time
    } else if (a == "--motion" && i + 1 < argc) {
      motionProgram = argv[++i];
    } else if (a == "--stream" && i + 1 < argc) {
      which = argv[++i];
    } else if (a == "--trace") {
      trace = true;
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--scale" && i + 1 < argc) {
      scale = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--minutes M] [--motion PATH] [--stream colour|grey|both] [--trace] "
                   "[--keep]\n",
                   argv[0]);
      return 2;
    }
  }
  if (::access(motionProgram.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s is not installed (bench/motion_compare.sh installs it)\n",
                 motionProgram.c_str());
    return 1;
  }
  av_log_set_level(AV_LOG_ERROR);
  const fs::path dir = fs::temp_directory_path() / ("motion_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);

  std::vector<StreamResult> results;
  if (which == "both" || which == "colour") results.push_back({makePlan("colour", true, minutes)});
  if (which == "both" || which == "grey") results.push_back({makePlan("grey", false, minutes)});

  std::printf(
      "Streams: 640x480 MJPEG (ffmpeg -q:v 5), 10 frames a second, %d minutes each, "
      "sensor noise 6 levels at mid grey\n  %s\n",
      minutes, results[0].plan.events.c_str());
  for (auto& r : results) {
    r.ours.trace = trace;
    r.ours.scale = scale;
    std::printf("Encoding the %s stream...\n", r.plan.name.c_str());
    std::fflush(stdout);
    encode(r.plan, dir / (r.plan.name + ".mjpeg"));
  }

  // Everything runs at once: per stream, two ffmpeg servers, our reader, a proxy and motion.
  std::vector<std::unique_ptr<ServerProcess>> servers, daemons;
  std::vector<std::unique_ptr<FrameProxy>> proxies;
  std::vector<std::thread> readers;
  std::vector<std::atomic<double>> motionCpuAt(results.size() * 2);
  std::vector<std::unique_ptr<std::atomic<pid_t>>> daemonPids;
  const std::string loadBefore = loadAverage();
  for (size_t i = 0; i < results.size(); ++i) {
    StreamResult& r = results[i];
    const fs::path file = dir / (r.plan.name + ".mjpeg");
    const fs::path own = dir / r.plan.name;
    fs::create_directories(own);
    const int oursPort = freePort();
    servers.push_back(serve(file, oursPort));
    {
      std::ofstream hook(own / "hook.sh");
      hook << "#!/bin/bash\necho \"$1 $2 $EPOCHREALTIME\" >> " << (own / "hooks.txt").string()
           << "\n";
    }
    fs::permissions(own / "hook.sh", fs::perms::owner_all);
    const int frames = r.plan.frames;
    daemonPids.push_back(std::make_unique<std::atomic<pid_t>>(0));
    std::atomic<pid_t>* daemonPid = daemonPids.back().get();
    proxies.push_back(
        std::make_unique<FrameProxy>(file, frames, [&, i, frames, daemonPid](int frame) {
          // Motion's CPU is read as the frames of the counted span go out.
          if (frame == kWarmUp) motionCpuAt[2 * i] = processCpuSeconds(*daemonPid);
          if (frame == frames - 1) motionCpuAt[2 * i + 1] = processCpuSeconds(*daemonPid);
        }));
    std::ofstream(own / "motion.conf") << motionConfig(own, proxies.back()->port());
    if (i == 0) std::printf("motion's configuration:\n%s\n", motionConfig(own, 0).c_str());
    daemons.push_back(std::make_unique<ServerProcess>(
        std::vector<std::string>{motionProgram, "-n", "-c", (own / "motion.conf").string()}));
    *daemonPid = daemons.back()->pid();
    const std::string url = "http://127.0.0.1:" + std::to_string(oursPort) + "/cam.mjpg";
    readers.emplace_back([&r, url] { runOurs(url, r.ours); });
  }
  std::printf("Running (%d s)...\n", minutes * 60);
  std::fflush(stdout);
  for (auto& t : readers)
    t.join();
  // Motion's stream started a little later: its last frames (at most 30 s more), its last
  // hooks, then its end.
  for (size_t i = 0; i < results.size(); ++i) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (proxies[i]->frameTimes().size() < static_cast<size_t>(results[i].plan.frames) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(3s);
  const std::string loadAfter = loadAverage();
  for (size_t i = 0; i < results.size(); ++i) {
    MotionRun& m = results[i].motion;
    m.frameTimes = proxies[i]->frameTimes();
    m.connections = proxies[i]->connections();
    // Without its last frame (a connection lost), up to the last frame it got.
    const int last = static_cast<int>(m.frameTimes.size()) - 1;
    const double end = last == results[i].plan.frames - 1 ? motionCpuAt[2 * i + 1].load()
                                                          : processCpuSeconds(daemons[i]->pid());
    m.cpu = end - motionCpuAt[2 * i];
    m.cpuFrames = last - kWarmUp;
    daemons[i]->stop();
    std::ifstream hooks(dir / results[i].plan.name / "hooks.txt");
    std::string kind, number;
    double t;
    while (hooks >> kind >> number >> t)
      (kind == "event" ? m.eventStarts : m.detections).push_back(t);
    m.log = daemons[i]->output();
  }
  proxies.clear();
  servers.clear();

  std::printf("\nLoad average (1, 5, 15 min) before: %s, after: %s; %ld cores\n",
              loadBefore.c_str(), loadAfter.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  for (const StreamResult& r : results) {
    const OurRun& o = r.ours;
    const MotionRun& m = r.motion;
    if (!o.error.empty()) std::printf("%s: our reader: %s\n", r.plan.name.c_str(), o.error.c_str());
    const double n = std::max(o.countedFrames, 1);
    const double perFrame = (o.decodeCpu + o.detectCpu) / n;
    const double readPerFrame = o.readCpu / n;
    const double motionPerFrame = m.cpuFrames > 0 ? m.cpu / m.cpuFrames : 0;
    auto share = [](double perFrame) { return 100 * perFrame * kFps; };
    const Verdict ov = judgeOurs(r.plan, o), mv = judgeMotion(r.plan, m);
    std::printf(
        "\n%s stream: %d frames read by us (%d damaged), %zu sent to motion (%d connection%s)\n",
        r.plan.name.c_str(), static_cast<int>(o.arrival.size()), o.decodeErrors,
        m.frameTimes.size(), m.connections, m.connections == 1 ? "" : "s");
    std::printf("  CPU, share of one core at 10 frames a second (frames %d on):\n", kWarmUp);
    std::printf(
        "    ours: decode at 1/%d + detection %.2f %% (%.0f us a frame: decode %.0f, detection "
        "%.0f)\n",
        o.scale, share(perFrame), 1e6 * perFrame, 1e6 * o.decodeCpu / n, 1e6 * o.detectCpu / n);
    std::printf(
        "    ours: reading the packets with libavformat %.2f %% (%.0f us a frame); all %.2f %%\n",
        share(readPerFrame), 1e6 * readPerFrame, share(perFrame + readPerFrame));
    std::printf("    motion: %.2f %% (%.0f us a frame, whole process)\n", share(motionPerFrame),
                1e6 * motionPerFrame);
    if (motionPerFrame > 0)
      std::printf(
          "    ratio ours / motion: %.3f without reading, %.3f with it (goal at most 0.333)\n",
          perFrame / motionPerFrame, (perFrame + readPerFrame) / motionPerFrame);
    std::printf(
        "  events for 5 walks: ours %zu (matched %d, false %d), motion %zu event starts "
        "(matched %d, false %d), %zu motion hooks\n",
        o.events.size(), ov.matched, ov.falseEvents, m.eventStarts.size(), mv.matched,
        mv.falseEvents, m.detections.size());
    std::printf("    our event frames: %s\n", listOf(std::vector<int>([&] {
                                                       std::vector<int> f;
                                                       for (const auto& e : o.events)
                                                         f.push_back(e.first);
                                                       return f;
                                                     }()),
                                                     "%d")
                                                  .c_str());
    std::printf("  latency from the first frame showing a walker to the event:\n");
    std::printf("    motion's event starts after frames: %s\n",
                listOf(mv.eventFrames, "%d").c_str());
    std::printf("    ours: frames %s; ms %s (median %.0f)\n",
                listOf(ov.latencyFrames, "%d").c_str(), listOf(ov.latencyMs, "%.0f").c_str(),
                median(ov.latencyMs));
    std::printf("    motion: frames %s; ms %s (median %.0f)\n",
                listOf(mv.latencyFrames, "%d").c_str(), listOf(mv.latencyMs, "%.0f").c_str(),
                median(mv.latencyMs));
    if (m.connections != 1 || m.frameTimes.size() < static_cast<size_t>(r.plan.frames) / 2) {
      std::printf("  motion's output:\n%s\n", m.log.c_str());
      std::ifstream log(dir / r.plan.name / "motion.log");
      std::printf("%s\n", std::string((std::istreambuf_iterator<char>(log)), {}).c_str());
    }
  }
  if (keep) {
    std::printf("\nThe streams, motion's logs and hooks are in %s\n", dir.c_str());
  } else {
    fs::remove_all(dir);
  }
  return 0;
}
