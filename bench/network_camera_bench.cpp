// Network cameras at 640 x 480 and 10 frames a second, served by real processes (ffmpeg's
// MJPEG over HTTP, the RTSP test server with H.264):
//
//   network_camera_bench capture [N]   CaptureStill to the file on disk, N stills of N new
//                                      frames per camera: median and 95th percentile
//   network_camera_bench idle [SECONDS] CPU time of this process while a camera is connected
//                                      and no still is asked for, as a share of one core
//
// Without arguments both run (200 stills, 10 seconds).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/network_device.h"
#include "platform/capture/testing/stream_servers.h"
#include "platform/host/temp_home_for_test.h"

namespace {

using namespace sw;
using namespace sw::capture;
using Steady = std::chrono::steady_clock;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::unique_ptr<NetworkDevice> connectTo(const std::string& url, const TempHomeForTest& home) {
  DeviceEnvironment env;
  env.home = home.path();
  auto d = std::make_unique<NetworkDevice>(url, env, NetworkSettings{});
  d->setFrameSize(640, 480);
  d->connect();
  return d;
}

void captures(const char* kind, const std::string& url, int n) {
  TempHomeForTest home;
  auto d = connectTo(url, home);
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    // Each still of a frame not converted yet, as stills half a second apart are.
    const uint64_t seen = d->framesDecoded();
    while (d->framesDecoded() == seen)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto path = home.path() / ("still" + std::to_string(i % 10) + ".jpg");
    const auto start = Steady::now();
    d->captureStill(path, 75);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("CaptureStill to file, %s 640x480: median %.2f ms, p95 %.2f ms, max %.2f ms (%d stills)\n",
              kind, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), n);
}

void idle(const char* kind, const std::string& url, int seconds) {
  TempHomeForTest home;
  auto d = connectTo(url, home);
  const uint64_t frames0 = d->framesDecoded();
  const double cpu0 = cpuSeconds();
  const auto wall0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Steady::now() - wall0).count();
  std::printf("Connected, no capture, %s 640x480 10 fps: %.1f %% of one core (%.3f s CPU in %.1f s, %llu frames decoded)\n",
              kind, 100 * cpu / wall, cpu, wall,
              static_cast<unsigned long long>(d->framesDecoded() - frames0));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  testing::MjpegServer mjpeg(640, 480, 10);
  testing::RtspServer rtsp(640, 480, 10);
  rtsp.start();
  if (what == "all" || what == "capture") {
    mjpeg.start();
    captures("MJPEG/HTTP", mjpeg.url(), n > 0 ? n : 200);
    captures("RTSP/H.264", rtsp.url(), n > 0 ? n : 200);
  }
  if (what == "all" || what == "idle") {
    mjpeg.start();
    idle("MJPEG/HTTP", mjpeg.url(), n > 0 ? n : 10);
    idle("RTSP/H.264", rtsp.url(), n > 0 ? n : 10);
  }
  return 0;
}
