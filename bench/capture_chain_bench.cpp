// The capture chain with real processes and the synthetic device.
//
//   capture_chain_bench triggers [N]   trigger to first JPEG: from the host's motion report to
//                                      the first file on disk, minus the configured waits
//   capture_chain_bench events [N]     N motion events in a row: every image present and whole,
//                                      and each process's resident size and open descriptors
//
// The host object lives in this process, as in the end-to-end tests; a thread watches the
// capture folder with inotify and stamps each file as it is renamed into place.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "bench/folder_watch.h"
#include "platform/capture/testing/decoded_jpeg.h"
#include "tests/system_for_test.h"

namespace {

using namespace sw;
using namespace sw::testing;
using Clock = std::chrono::steady_clock;
using bench::FolderWatch;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

struct Usage {
  uint64_t residentKb = 0;
  int descriptors = 0;
};

Usage usageOf(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) u.residentKb = std::stoull(line.substr(6));
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++u.descriptors;
  return u;
}

int triggers(int count) {
  DemoHomeSettings settings;
  settings.cameraDelayMs = 100;  // the form timer's shortest interval
  settings.delayAfterConnectMs = 0;
  settings.imagesToTake = 1;
  settings.imagesToKeep = 10000;
  settings.msgLevel = 2;
  RunningSystem system(settings);
  FolderWatch watch(system.captureFolder());
  const double waits = settings.cameraDelayMs + settings.delayAfterConnectMs;
  std::vector<double> ms;
  for (int i = 0; i < count + 3; ++i) {  // the first three start the servers and warm up
    const auto start = Clock::now();
    if (!system.motionAndWait("Outside Porch Motion")) {
      std::cerr << "set " << i << " did not end\n";
      return 1;
    }
    auto first = watch.firstAfter(start);
    if (!first) {
      std::cerr << "no file for set " << i << "\n";
      return 1;
    }
    if (i >= 3)
      ms.push_back(std::chrono::duration<double, std::milli>(*first - start).count() - waits);
  }
  std::printf(
      "trigger to first JPEG beyond the configured %.0f ms, %d triggers: median %.2f ms, "
      "95th percentile %.2f ms, min %.2f ms, max %.2f ms\n",
      waits, count, percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 0.0),
      percentile(ms, 1.0));
  std::fflush(stdout);
  return 0;
}

int events(int count) {
  DemoHomeSettings settings;
  settings.cameraDelayMs = 0;
  settings.delayAfterConnectMs = 0;
  settings.imagesToTake = 1;
  settings.imagesToKeep = 32000;
  settings.msgLevel = 2;
  RunningSystem system(settings);
  std::printf("%8s %-16s %10s %6s\n", "event", "process", "RSS KiB", "fds");
  for (int i = 1; i <= count; ++i) {
    if (!system.motionAndWait("Outside Porch Motion")) {
      std::cerr << "event " << i << " did not end\n";
      return 1;
    }
    if (i % 100 == 0 || i == 1) {
      for (const char* name : {"hspi_Snapwatch", "Grabworks", "Annotex"}) {
        for (pid_t pid : processesOfHome(system.home.path(), {name})) {
          const Usage u = usageOf(pid);
          std::printf("%8d %-16s %10llu %6d\n", i, name,
                      static_cast<unsigned long long>(u.residentKb), u.descriptors);
        }
      }
      std::fflush(stdout);
    }
  }
  size_t whole = 0, files = 0;
  for (const auto& n : system.captures()) {
    ++files;
    whole += capture::testing::decodeJpeg(system.captureFolder() / n).has_value();
  }
  std::printf("%d events: %zu files in the capture folder, %zu whole JPEGs\n", count, files, whole);
  return files == static_cast<size_t>(count) && whole == files ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "triggers";
  const int n = argc > 2 ? std::atoi(argv[2]) : (mode == "events" ? 1000 : 60);
  if (mode == "triggers") return triggers(n);
  if (mode == "events") return events(n);
  std::cerr << "usage: capture_chain_bench triggers [N] | events [N]\n";
  return 2;
}
