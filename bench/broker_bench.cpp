// The round trip of one property read on an object in another process, the cost every late-bound
// call across the broker pays. Reports the median and 99th percentile of single calls (goal:
// median at most 100 µs) and calls per second.
//
//   build/release/bin/broker_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "common/class_registry.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

// A private registration file naming the broker's test server.
class Registration {
 public:
  Registration() {
    char pattern[] = "/tmp/broker_bench.XXXXXX";
    dir_ = mkdtemp(pattern);
    const auto file = dir_ / "classes.reg";
    setenv("SNAPWATCH_CLASSES", file.c_str(), 1);
    sw::ClassRegistry(file).registerLocalServer(
        "BrokerTest.Server", "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F01}", "bench", BROKER_TEST_SERVER);
  }
  ~Registration() { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
};

void PropertyReadAcrossProcesses(benchmark::State& state) {
  Registration registration;
  sw::broker::EventLoop loop;
  sw::ObjectRef server = sw::broker::createObject("BrokerTest.Server");
  sw::putProperty(server, "Value", sw::Variant(int32_t(42)));
  for (int i = 0; i < 200; ++i)
    benchmark::DoNotOptimize(sw::getProperty(server, "Value"));

  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Clock::now();
    sw::Variant v = sw::getProperty(server, "Value");
    const auto end = Clock::now();
    benchmark::DoNotOptimize(v);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  double total = 0;
  for (double m : micros)
    total += m;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["calls"] = static_cast<double>(micros.size());
  state.counters["calls_per_s"] = static_cast<double>(micros.size()) / (total / 1e6);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PropertyReadAcrossProcesses)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A method call that passes a string out and back, for comparison.
void EchoStringAcrossProcesses(benchmark::State& state) {
  Registration registration;
  sw::broker::EventLoop loop;
  sw::ObjectRef server = sw::broker::createObject("BrokerTest.Server");
  const sw::Variant text(std::string(64, 'x'));
  for (auto _ : state)
    benchmark::DoNotOptimize(sw::callMethod(server, "Echo", {text}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EchoStringAcrossProcesses)
    ->Iterations(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
