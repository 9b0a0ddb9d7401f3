// Always-on cameras, with real processes and real cameras (ffmpeg serving 640 x 480 frames that
// carry their number, the RTSP test server):
//
//   always_on_bench moment [N]     N triggers through the plug-in's TakePicture on a 10 frames a
//                                  second MJPEG camera that the camera service keeps open, the
//                                  shortest waits: the first picture's frame time less the
//                                  trigger's (median within +-50 ms; with PreTrigger 500 within
//                                  450 to 550 ms before) and the trigger to the first picture on
//                                  disk; then the same kind of camera watched by Debian's `motion`
//                                  daemon, snapshots asked through its web control, in the same
//                                  run (when /usr/bin/motion is installed;
//                                  bench/always_on_compare.sh installs it)
//   always_on_bench cpu [SECONDS]  the camera service's CPU time over SECONDS (default 20), as a
//                                  share of one core, and its resident size: one MJPEG camera,
//                                  one H.264 RTSP camera, sixteen MJPEG cameras
//   always_on_bench call [N]       the transport: N calls for a frame (a JPEG of about 50 KB)
//                                  over the broker on the service's Unix socket
//   always_on_bench home DIR N     makes a host home with N cameras (for bench/live_grid_bench.mjs)
//
// A frame's time is when ffmpeg took it from our generator (-re paces it at the frame rate): the
// moment the camera "saw" it. CPU is read from /proc/PID/stat (user and system time), never from
// the wall clock's speed. Other work on the machine is reported with the load average.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "bench/folder_watch.h"
#include "camera_service/service_link.h"
#include "platform/capture/testing/numbered_stream.h"
#include "platform/capture/testing/stream_servers.h"
#include "platform/host/demo_home.h"
#include "tests/system_for_test.h"

namespace {

using namespace sw;
using namespace std::chrono_literals;
namespace cams = sw::capture::testing;
using Clock = std::chrono::steady_clock;
using bench::FolderWatch;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

std::string summary(const std::vector<double>& v) {
  char text[160];
  std::snprintf(text, sizeof text,
                "median %+.1f ms, min %+.1f, max %+.1f, p5 %+.1f, p95 %+.1f (n=%zu)",
                percentile(v, 0.5), percentile(v, 0), percentile(v, 1), percentile(v, 0.05),
                percentile(v, 0.95), v.size());
  return text;
}

std::string loadAverage() {
  std::string text;
  std::getline(std::ifstream("/proc/loadavg"), text);
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// The gap between triggers: some hundreds of ms, never the same phase of the frames twice.
std::chrono::milliseconds gap(int i) {
  return std::chrono::milliseconds(400 + (i * 137) % 300);
}

void startService(cams::ServerProcess*& out, std::unique_ptr<cams::ServerProcess>& owner,
                  const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "data");
  std::ofstream(cameras::serviceTokenFile(home)) << "bench-token\n";
  owner = std::make_unique<cams::ServerProcess>(
      std::vector<std::string>{CAMERA_SERVICE, "--listen", cameras::serviceAddress(home),
                               "--token-file", cameras::serviceTokenFile(home).string()});
  if (!owner->waitForLine("listening on ", 30s)) throw std::runtime_error("no camera service");
  out = owner.get();
}

// --- The picture moment and the time to disk, ours.

struct Figures {
  std::vector<double> moment;  // the first picture's frame time less the trigger's
  std::vector<double> onDisk;  // the trigger to the first picture on disk
};

Figures ours(int count, int preTrigger) {
  cams::NumberedMjpegServer camera(10);
  camera.start();
  DemoHomeSettings settings;
  settings.cameraDelayMs = 0;  // the form timer's shortest, 100 ms
  settings.delayAfterConnectMs = 0;
  settings.imagesToTake = 1;
  settings.imagesToKeep = 10000;
  settings.msgLevel = 2;
  testing::RunningSystem system(settings, [&](const std::filesystem::path& home) {
    ProfileFile ini(home / "config" / "hspi_Snapwatch.ini");
    // The file is the camera's frame as it came: no caption drawn over the number.
    for (const char* key : {"NameLoc", "DateLoc", "TimeLoc"})
      ini.write("Settings", key, "-1");
    std::ofstream(home / "config" / "cameras.ini")
        << "[Devices]\nOutside Porch Cam=url:" << camera.url()
        << "\n[PreTrigger]\nOutside Porch Cam=" << preTrigger << "\n";
  });
  std::unique_ptr<cams::ServerProcess> service;
  cams::ServerProcess* running = nullptr;
  startService(running, service, system.home.path());
  if (!running->waitFor(
          [&] {
            return running->output().find("\"Outside Porch Cam\": streaming") != std::string::npos;
          },
          30s))
    throw std::runtime_error("the camera did not stream: " + running->output());
  FolderWatch watch(system.captureFolder());
  Figures f;
  for (int i = 0; i < count + 3; ++i) {  // the first three start the servers and warm up
    system.waitFor([] { return false; }, gap(i));
    const auto trigger = Clock::now();
    callMethod(system.plugin, "TakePicture", {"Outside Porch Cam", int16_t{1}});
    if (!system.waitFor([&] {
          return system.captureStatus() == 0 && watch.firstFileAfter(trigger).has_value();
        })) {
      std::cerr << "set " << i << " did not end\n";
      continue;
    }
    const auto seen = watch.firstFileAfter(trigger);
    const auto number = cams::frameNumber(system.captureFolder() / seen->name);
    const auto frameTime = number ? camera.frameTime(*number) : std::nullopt;
    if (!frameTime) {
      std::cerr << "set " << i << ": no frame number in " << seen->name << "\n";
      continue;
    }
    if (i < 3) continue;
    f.moment.push_back(ms(*frameTime - trigger));
    f.onDisk.push_back(ms(seen->at - trigger));
  }
  return f;
}

// --- The same with Debian's motion: its web control's snapshot of the same kind of camera.

bool motionInstalled() {
  return ::access("/usr/bin/motion", X_OK) == 0;
}

Figures motion(int count) {
  cams::NumberedMjpegServer camera(10);
  camera.start();
  TempHomeForTest folder;
  const auto snaps = folder.path() / "snaps";
  std::filesystem::create_directories(snaps);
  const int control = cams::freePort();
  const auto conf = folder.path() / "motion.conf";
  std::ofstream(conf) << "daemon off\nsetup_mode off\nlog_level 4\n"
                      << "target_dir " << snaps.string() << "\n"
                      << "netcam_url " << camera.url() << "\n"
                      << "width 640\nheight 480\nframerate 10\n"
                      << "picture_output off\nmovie_output off\nemulate_motion off\n"
                      << "threshold 200000000\n"
                      << "snapshot_filename %v-%Y%m%d%H%M%S-%q-snapshot\n"
                      << "stream_port 0\n"
                      << "webcontrol_port " << control << "\nwebcontrol_localhost on\n"
                      << "webcontrol_parms 2\n";
  cams::ServerProcess daemon({"/usr/bin/motion", "-n", "-c", conf.string()});
  // Ready once it answers on its web control and has its camera's pictures.
  const auto ask = [&](const std::string& path) {
    const std::string command =
        "curl -s -m 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(control) +
        path;
    FILE* p = ::popen(command.c_str(), "r");
    char code[8] = {};
    if (p) {
      std::fgets(code, sizeof code, p);
      ::pclose(p);
    }
    return std::string(code);
  };
  const auto start = Clock::now();
  std::string code;
  // motion opens the camera once to look at it and again to watch it: ffmpeg serves one client
  // at a time, and is started again for the next.
  const auto serve = [&] {
    if (camera.ended()) camera.start();
  };
  while ((code = ask("/0/detection/status")) != "200" || camera.framesWritten() < 20) {
    serve();
    if (Clock::now() - start > 60s)
      throw std::runtime_error("motion did not start (web control " + code + ", " +
                               std::to_string(camera.framesWritten()) +
                               " frames taken): " + daemon.output());
    std::this_thread::sleep_for(200ms);
  }
  FolderWatch watch(snaps);
  Figures f;
  for (int i = 0; i < count + 3; ++i) {
    std::this_thread::sleep_for(gap(i));
    serve();
    const auto trigger = Clock::now();
    ask("/0/action/snapshot");
    std::optional<FolderWatch::Seen> seen;
    const auto end = Clock::now() + 10s;
    while (!(seen = watch.firstFileAfter(trigger)) && Clock::now() < end)
      std::this_thread::sleep_for(2ms);
    if (!seen) {
      std::cerr << "motion wrote no snapshot for trigger " << i << "\n";
      continue;
    }
    // The snapshot is written and closed; its name may be a link's target.
    const auto number = cams::frameNumber(snaps / seen->name);
    const auto frameTime = number ? camera.frameTime(*number) : std::nullopt;
    if (!frameTime) {
      std::cerr << "no frame number in motion's " << seen->name << "\n";
      continue;
    }
    if (i < 3) continue;
    f.moment.push_back(ms(*frameTime - trigger));
    f.onDisk.push_back(ms(seen->at - trigger));
  }
  daemon.stop();
  return f;
}

int moment(int count) {
  std::printf("load average before: %s (two cores, shared with other work)\n",
              loadAverage().c_str());
  for (int pre : {0, 500}) {
    const Figures f = ours(count, pre);
    std::printf("Snapwatch, PreTrigger %d: picture moment (frame time - trigger) %s\n", pre,
                summary(f.moment).c_str());
    std::printf("Snapwatch, PreTrigger %d: trigger to first picture on disk %s\n", pre,
                summary(f.onDisk).c_str());
    std::fflush(stdout);
  }
  if (motionInstalled()) {
    const Figures f = motion(count);
    std::printf("motion %s: snapshot moment (frame time - request) %s\n", "4.5",
                summary(f.moment).c_str());
    std::printf("motion: request to snapshot on disk %s\n", summary(f.onDisk).c_str());
  } else {
    std::printf("motion is not installed (bench/always_on_compare.sh installs it)\n");
  }
  std::printf("load average after: %s\n", loadAverage().c_str());
  return 0;
}

// --- CPU and memory of the service.

struct Usage {
  double cpuSeconds = 0;
  uint64_t residentKiB = 0;
};

Usage usageOf(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) u.residentKiB = std::stoull(line.substr(6));
  return u;
}

void cpuOf(const std::string& what, const std::vector<std::string>& urls, int seconds,
           uint64_t emptyKiB) {
  TempHomeForTest home;
  std::ostringstream ini;
  ini << "[Devices]\n";
  for (size_t i = 0; i < urls.size(); ++i)
    ini << "Camera " << i + 1 << "=url:" << urls[i] << "\n";
  std::filesystem::create_directories(home.path() / "config");
  std::ofstream(home.path() / "config" / "cameras.ini") << ini.str();
  ::setenv("SNAPWATCH_HOME", home.path().c_str(), 1);
  std::unique_ptr<cams::ServerProcess> owner;
  cams::ServerProcess* service = nullptr;
  startService(service, owner, home.path());
  const auto streaming = [&] {
    size_t n = 0;
    for (size_t at = 0; (at = service->output().find(": streaming", at)) != std::string::npos; ++at)
      ++n;
    return n == urls.size();
  };
  if (!service->waitFor(streaming, 60s))
    throw std::runtime_error("not streaming: " + service->output());
  std::this_thread::sleep_for(3s);  // past the opening
  const Usage before = usageOf(service->pid());
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Usage after = usageOf(service->pid());
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double share = 100 * (after.cpuSeconds - before.cpuSeconds) / wall;
  std::printf(
      "%-34s %6.2f %% of one core (%.2f %% per camera), resident %llu KiB (%.0f KiB per "
      "camera beyond the empty service's %llu KiB), load average %s\n",
      what.c_str(), share, share / urls.size(), static_cast<unsigned long long>(after.residentKiB),
      (static_cast<double>(after.residentKiB) - static_cast<double>(emptyKiB)) / urls.size(),
      static_cast<unsigned long long>(emptyKiB), loadAverage().c_str());
  std::fflush(stdout);
}

uint64_t emptyService() {
  TempHomeForTest home;
  ::setenv("SNAPWATCH_HOME", home.path().c_str(), 1);
  std::unique_ptr<cams::ServerProcess> owner;
  cams::ServerProcess* service = nullptr;
  startService(service, owner, home.path());
  std::this_thread::sleep_for(2s);
  return usageOf(service->pid()).residentKiB;
}

int cpu(int seconds) {
  const uint64_t empty = emptyService();
  {
    cams::NumberedMjpegServer camera(10);
    camera.start();
    cpuOf("1 MJPEG camera, 640x480 10 fps", {camera.url()}, seconds, empty);
  }
  {
    cams::RtspServer camera(640, 480, 10);
    camera.start();
    cpuOf("1 H.264 RTSP camera, 640x480 10 fps", {camera.url()}, seconds, empty);
  }
  {
    std::vector<std::unique_ptr<cams::NumberedMjpegServer>> cameras;
    std::vector<std::string> urls;
    for (int i = 0; i < 16; ++i) {
      cameras.push_back(std::make_unique<cams::NumberedMjpegServer>(10));
      cameras.back()->start();
      urls.push_back(cameras.back()->url());
    }
    cpuOf("16 MJPEG cameras, 640x480 10 fps", urls, seconds, empty);
  }
  return 0;
}

// --- The transport: one call for a frame, over the broker on the service's Unix socket.

int call(int count) {
  cams::NumberedMjpegServer camera(10);
  camera.start();
  TempHomeForTest home;
  std::filesystem::create_directories(home.path() / "config");
  std::ofstream(home.path() / "config" / "cameras.ini")
      << "[Devices]\nPorch=url:" << camera.url() << "\n";
  ::setenv("SNAPWATCH_HOME", home.path().c_str(), 1);
  std::unique_ptr<cams::ServerProcess> owner;
  cams::ServerProcess* service = nullptr;
  startService(service, owner, home.path());
  if (!service->waitFor([&] { return service->output().find(": streaming") != std::string::npos; },
                        30s))
    throw std::runtime_error("not streaming");
  broker::EventLoop loop;
  ObjectRef client =
      broker::createObjectAt(cameras::serviceAddress(home.path()), cameras::kCameraServiceProgId,
                             cameras::serviceTokenFile(home.path()));
  loop.runUntil([] { return false; }, 1000ms);  // a few frames kept
  std::vector<double> newest, near, state;
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    const auto frame = callMethod(client, "NewestFrame", {"Porch", "0"}).toTextArray();
    newest.push_back(ms(Clock::now() - t0));
    bytes += frame.at(3).size();
    t0 = Clock::now();
    callMethod(client, "FrameNear", {"Porch", cameras::microsecondsText(Clock::now() - 300ms)});
    near.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    callMethod(client, "CameraState", {"Porch"});
    state.push_back(ms(Clock::now() - t0));
  }
  std::printf(
      "a frame over the service's Unix socket (JPEG of %zu bytes on average): NewestFrame "
      "median %.3f ms, p95 %.3f ms; FrameNear median %.3f ms, p95 %.3f ms; CameraState "
      "(no frame) median %.3f ms (n=%d, load average %s)\n",
      bytes / count, percentile(newest, 0.5), percentile(newest, 0.95), percentile(near, 0.5),
      percentile(near, 0.95), percentile(state, 0.5), count, loadAverage().c_str());
  return 0;
}

// --- A home with N cameras for the live grid's benchmark.

int home(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  SystemClock clock;
  auto host = createHost(folder, clock, {.logOutput = [](std::string_view) {}});
  seedDemoHome(*host, folder);
  // The demo's three cameras, and more of the same kind up to N.
  ProfileFile ini(folder / "config" / "hspi_Snapwatch.ini");
  const std::string settings = ini.read("CameraSettings", "Outside Porch Cam");
  for (int i = 4; i <= count; ++i) {
    const std::string name = "Cam " + std::to_string(i);
    host->addDevice({.name = name,
                     .location = "Yard",
                     .hc = "D",
                     .dc = std::to_string(i),
                     .devTypeString = "Camera"});
    std::string own = settings;
    const size_t porch = own.find("~Porch~");
    if (porch != std::string::npos) own.replace(porch, 7, "~Cam" + std::to_string(i) + "~");
    ini.write("CameraSettings", "Yard " + name, own);
  }
  std::printf("%s\n", folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "moment";
  try {
    if (mode == "moment") return moment(argc > 2 ? std::atoi(argv[2]) : 40);
    if (mode == "motion") {
      const Figures f = motion(argc > 2 ? std::atoi(argv[2]) : 40);
      std::printf("motion: snapshot moment (frame time - request) %s\n", summary(f.moment).c_str());
      std::printf("motion: request to snapshot on disk %s\n", summary(f.onDisk).c_str());
      return 0;
    }
    if (mode == "cpu") return cpu(argc > 2 ? std::atoi(argv[2]) : 20);
    if (mode == "call") return call(argc > 2 ? std::atoi(argv[2]) : 500);
    if (mode == "home" && argc > 3) return home(argv[2], std::atoi(argv[3]));
  } catch (const std::exception& e) {
    std::cerr << "always_on_bench: " << e.what() << "\n";
    return 1;
  }
  std::cerr
      << "usage: always_on_bench moment [N] | motion [N] | cpu [SECONDS] | call [N] | home DIR N\n";
  return 2;
}
