#include "platform/broker/event_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/automation_error.h"

namespace sw::broker {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, TimersFireWhenTheirTimeHasComeOnce) {
  EventLoop loop(TimeSource::Manual);
  std::vector<std::string> fired;
  Timer a, b;
  a.start(100ms, [&] { fired.push_back("a"); });
  b.start(50ms, [&] { fired.push_back("b"); });
  EXPECT_TRUE(a.active());

  loop.advanceTime(49ms);
  EXPECT_TRUE(fired.empty());
  loop.advanceTime(1ms);
  EXPECT_EQ(fired, std::vector<std::string>{"b"});
  EXPECT_FALSE(b.active());
  loop.advanceTime(50ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"b", "a"}));
  loop.advanceTime(1000ms);  // one-shot
  EXPECT_EQ(fired.size(), 2u);
}

TEST(EventLoop, StopRestartAndDestructionCancel) {
  EventLoop loop(TimeSource::Manual);
  int stopped = 0, restarted = 0, destroyed = 0;
  Timer s, r;
  auto d = std::make_unique<Timer>();
  s.start(10ms, [&] { ++stopped; });
  s.stop();
  r.start(10ms, [&] { restarted += 1; });
  r.start(30ms, [&] { restarted += 10; });  // replaces the first
  d->start(10ms, [&] { ++destroyed; });
  d.reset();
  loop.advanceTime(100ms);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(restarted, 10);
  EXPECT_EQ(destroyed, 0);
}

TEST(EventLoop, ACallbackMayRestartOrDestroyItsOwnTimer) {
  EventLoop loop(TimeSource::Manual);
  struct Owner {
    Timer timer;
    int runs = 0;
  };
  auto repeating = std::make_unique<Owner>();
  std::function<void()> tick = [&] {
    if (++repeating->runs < 3) repeating->timer.start(10ms, tick);
  };
  repeating->timer.start(10ms, tick);
  auto selfDestroying = std::make_unique<Owner>();
  bool ran = false;
  selfDestroying->timer.start(5ms, [&] {
    selfDestroying.reset();
    ran = true;
  });
  for (int i = 0; i < 5; ++i)
    loop.advanceTime(10ms);
  EXPECT_EQ(repeating->runs, 3);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(selfDestroying);
}

TEST(EventLoop, PostedWorkRunsOnDoEventsAndRunUntilIsBounded) {
  EventLoop loop(TimeSource::Manual);
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    doEvents();  // inside a fiber: yields to the loop, which runs the second one
    order.push_back(3);
  });
  loop.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  doEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  EXPECT_FALSE(loop.runUntil([] { return false; }, 0ms));
  EXPECT_TRUE(loop.runUntil([&] { return order.size() == 3; }, 0ms));
}

TEST(EventLoop, TopLevelCodeWaitsWhileAFiberIsSuspended) {
  EventLoop loop;
  bool started = false, release = false, finished = false;
  loop.post([&] {
    started = true;
    loop.runUntil([&] { return release; }, 10s);  // suspends this fiber
    finished = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return started; }, 10s));
  EXPECT_FALSE(finished);
  loop.post([&] { release = true; });
  EXPECT_TRUE(loop.runUntil([&] { return finished; }, 10s));
}

TEST(EventLoop, OneLoopPerThread) {
  EventLoop loop;
  EXPECT_EQ(&EventLoop::current(), &loop);
  EXPECT_THROW(EventLoop second, AutomationError);
}

}  // namespace
}  // namespace sw::broker
