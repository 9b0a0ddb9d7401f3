#include "camera_service/loop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/broker/event_loop.h"

namespace sw::cameras {
namespace {

using namespace std::chrono_literals;

TEST(LoopSignal, AnotherThreadWakesTheLoop) {
  broker::EventLoop loop;
  int runs = 0;
  std::atomic<int> raised{0};
  auto signal = std::make_unique<LoopSignal>([&] { ++runs; });
  const auto raise = signal->raiser();
  std::thread other([&] {
    raise();
    ++raised;
  });
  EXPECT_TRUE(loop.runUntil([&] { return runs == 1; }, 30s));
  other.join();

  // Raises that come before the loop turns are one run; the handler looks at what is there.
  for (int i = 0; i < 5; ++i)
    raise();
  EXPECT_TRUE(loop.runUntil([&] { return runs == 2; }, 30s));
  broker::doEvents();
  EXPECT_EQ(runs, 2);

  // After the signal has gone, a raise does nothing.
  signal.reset();
  raise();
  broker::doEvents();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace sw::cameras
