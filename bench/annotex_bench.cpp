// MakeThumb of a 640 x 480 capture as the plug-in calls it, on the real Annotex server in its own
// process through the broker, its host and shared state in this process, against pixmill's
// in-process Thumb of the same file, in the same run. Goal: MakeThumb at most 2 x Thumb.
//
// Two measures: the wall-clock time of each whole call (median), and the processor time a call
// costs, in this process and in Annotex together (mean). On a machine whose cores are busy with
// other work, every hop between the processes also waits for the other process to be scheduled,
// which the wall-clock time shows and the processor time does not; on an idle machine the two
// agree.
//
//   build/release/bin/annotex_bench
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "annotation_server/image_util.h"
#include "bench/sample_photo.h"
#include "common/automation_date.h"
#include "common/class_registry.h"
#include "common/hc_data.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/broker/inproc_server.h"
#include "platform/host/host_object.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A home with the class file naming Annotex and libpixmill.so, a host object and a shared state
// with the default caption settings, the capture, and the two objects measured.
struct Setup {
  Setup() {
    char pattern[] = "/tmp/annotex_bench.XXXXXX";
    home = ::mkdtemp(pattern);
    fs::create_directories(home / "config");
    const fs::path classes = home / "config" / "classes.reg";
    ::setenv("SNAPWATCH_HOME", home.c_str(), 1);
    ::setenv("SNAPWATCH_CLASSES", classes.c_str(), 1);
    sw::ClassRegistry(classes).registerLocalServer(
        "Annotex.ImageUtil", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C62}", "bench", ANNOTEX_PROGRAM);
    void* library = ::dlopen(PIXMILL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto registerServer =
        reinterpret_cast<sw::broker::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"));
    registerServer();

    sw::HostOptions options;
    options.logOutput = [](std::string_view) {};
    host = sw::createHost(home, clock, std::move(options));
    state->gnMsgLevel = 2;
    state->gsTextColor = "black";
    state->gnTextOpacity = 100;
    state->gsBGColor = "white";
    state->gnBGOpacity = 60;
    state->gnNameLoc = 0;
    state->gnDateLoc = 3;
    state->gnTimeLoc = 6;
    state->gnFontSize = 12;
    state->gsCameraName = "Porch";
    state->gnJPGQuality = 75;

    capture = home / "Porch_2026-12-13_08-05-09.jpg";
    sw::bench::makePhoto(capture, 640, 480);
    util = sw::broker::createObject("Annotex.ImageUtil");
    image = sw::broker::createObject("Pixmill.Image");
    sw::AnnotationServices services;
    services.createImage = [] { return sw::broker::createObject("Pixmill.Image"); };
    localUtil = std::make_shared<sw::ImageUtil>(std::move(services));
  }
  ~Setup() {
    util.reset();
    localUtil.reset();
    image.reset();
    host.reset();
    fs::remove_all(home);
  }

  sw::broker::EventLoop loop;
  sw::SystemClock clock;
  fs::path home, capture;
  std::shared_ptr<sw::HostObject> host;
  std::shared_ptr<sw::hcData> state = std::make_shared<sw::hcData>();
  sw::ObjectRef util, image, localUtil;
};

std::unique_ptr<Setup> theSetup;  // made on first use, ended in main() before the loop's end

Setup& setup() {
  if (!theSetup) theSetup = std::make_unique<Setup>();
  return *theSetup;
}

// Processor time of a process so far, in ns (the scheduler's own count).
double cpuNanosOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double nanos = 0;
  in >> nanos;
  return nanos;
}

double threadCpuNanos() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The three calls measured, each on its own destination file.
struct Call {
  const char* name;
  std::function<bool(const fs::path& thumb)> run;  // false when the call failed
};

// The calls take turns, so a change of the machine's load meets all three alike. Each call is
// timed on its own; the counters give each one's median and 95th percentile in µs and the
// ratio of the medians of MakeThumb across processes and Thumb.
void MakeThumbAgainstThumb(benchmark::State& state) {
  Setup& s = setup();
  auto makeThumb = [&s](const sw::ObjectRef& util) {
    return [&s, util](const fs::path& thumb) {
      return sw::callMethod(util, "MakeThumb",
                            {s.host, s.state, s.capture.string(), thumb.string(), int16_t{200},
                             int16_t{200}, int16_t{75}, int16_t{9}})
                 .toLong() == 6400480;
    };
  };
  const std::vector<Call> calls = {
      {"MakeThumb", makeThumb(s.util)},
      // The same ImageUtil in this process: the image work alone, without the process hops.
      {"MakeThumbInProcess", makeThumb(s.localUtil)},
      {"Thumb",
       [&s](const fs::path& thumb) {
         sw::callMethod(
             s.image, "Thumb",
             {s.capture.string(), int32_t{200}, int32_t{200}, thumb.string(), int32_t{75}});
         return sw::getProperty(s.image, "LastError").toText().empty();
       }},
  };
  const pid_t annotex = sw::broker::serverProcessId("Annotex.ImageUtil");
  std::vector<std::vector<double>> micros(calls.size());
  std::vector<double> cpuNanos(calls.size());
  bool ok = true;
  auto once = [&](size_t i) {
    const fs::path thumb = s.home / "thumbs" / (std::string(calls[i].name) + ".jpg");
    fs::remove(thumb);  // Thumb does nothing when its destination exists
    const double serverBefore = i == 0 ? cpuNanosOf(annotex) : 0;
    const double cpuBefore = threadCpuNanos();
    const auto start = Clock::now();
    ok = calls[i].run(thumb) && ok;
    const auto end = Clock::now();
    cpuNanos[i] += threadCpuNanos() - cpuBefore;
    if (i == 0) cpuNanos[i] += cpuNanosOf(annotex) - serverBefore;
    return std::chrono::duration<double, std::micro>(end - start).count();
  };
  for (int warm = 0; warm < 20; ++warm)  // fonts, caches, the first calls across processes
    for (size_t i = 0; i < calls.size(); ++i)
      once(i);
  std::fill(cpuNanos.begin(), cpuNanos.end(), 0.0);
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < calls.size(); ++k) {
      const size_t i = (turn + k) % calls.size();
      micros[i].push_back(once(i));
    }
    ++turn;
  }
  if (!ok) state.SkipWithError("a call failed");
  std::vector<double> median(calls.size()), cpu(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    auto& m = micros[i];
    std::sort(m.begin(), m.end());
    median[i] = m[m.size() / 2];
    cpu[i] = cpuNanos[i] / 1e3 / static_cast<double>(m.size());
    state.counters[std::string(calls[i].name) + "_med_us"] = median[i];
    state.counters[std::string(calls[i].name) + "_p95_us"] = m[m.size() * 95 / 100];
    state.counters[std::string(calls[i].name) + "_cpu_us"] = cpu[i];
  }
  state.counters["ratio"] = median[0] / median[2];
  state.counters["cpu_ratio"] = cpu[0] / cpu[2];
  std::printf(
      "wall-clock medians: MakeThumb across processes %.0f us, in process %.0f us; Thumb %.0f us; "
      "ratio %.2f (goal <= 2)\n"
      "processor time per call: MakeThumb across processes %.0f us (both processes), in process "
      "%.0f us; Thumb %.0f us; ratio %.2f\n",
      median[0], median[1], median[2], median[0] / median[2], cpu[0], cpu[1], cpu[2],
      cpu[0] / cpu[2]);
}
BENCHMARK(MakeThumbAgainstThumb)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theSetup.reset();
}
