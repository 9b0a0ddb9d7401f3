#include "platform/broker/event_loop.h"

#include <gtest/gtest.h>
#include <kj/debug.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/automation_error.h"
#include "platform/broker/loop_impl.h"

#if defined(__SANITIZE_ADDRESS__)
#define SW_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SW_TEST_ASAN 1
#endif
#endif
#ifdef SW_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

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

TEST(EventLoop, ALoopEndsWithWorkPostedAndNeverRun) {
  int ran = 0, ranAfter = 0;
  {
    EventLoop loop(TimeSource::Manual);
    loop.post([&] { ++ran; });
  }
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(EventLoop::exists());
  EventLoop again(TimeSource::Manual);  // the thread takes a new loop
  again.post([&] { ++ranAfter; });
  doEvents();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(ranAfter, 1);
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

// --- errors on fibers, as AddressSanitizer sees them ---------------------------------------------

// Frames with red zones (under the sanitizer) all the way down, then an error.
[[gnu::noinline]] int raiseFromDeep(int depth, const std::function<void()>& atTheBottom) {
  volatile char a[64], b[64], c[64];
  a[0] = static_cast<char>(depth);
  b[0] = a[0];
  c[0] = b[0];
  if (depth == 0) {
    atTheBottom();
    throw std::runtime_error("from the bottom");
  }
  return raiseFromDeep(depth - 1, atTheBottom) + a[0] + b[0] + c[0];
}

// Whether the stack just below the caller is free of poison: the frames an error unwound there
// were cleaned up. Without the sanitizer there is nothing to look at.
[[gnu::noinline]] bool stackBelowIsClean() {
#ifdef SW_TEST_ASAN
  volatile char marker = 0;
  const char* here = const_cast<const char*>(&marker);
  return __asan_region_is_poisoned(const_cast<char*>(here) - 8192, 8192 - 256) == nullptr;
#else
  return true;
#endif
}

// Raises from deep down and catches it: true when it was caught and left no poison behind.
bool raiseAndCatch(const std::function<void()>& atTheBottom) {
  try {
    raiseFromDeep(40, atTheBottom);
  } catch (...) {
    return stackBelowIsClean();
  }
  return false;
}

TEST(EventLoop, ErrorsOnFibersLeaveTheirStacksClean) {
  EventLoop loop(TimeSource::Manual);
  const struct {
    const char* what;
    std::function<void()> atTheBottom;
  } cases[] = {
      {"before the fiber has waited", [] {}},
      {"after it has waited", [] { doEvents(); }},
      {"from a wait that fails", [] { waitFor(kj::Promise<void>(KJ_EXCEPTION(FAILED, "no"))); }},
  };
  for (const auto& c : cases) {
    std::optional<bool> clean;
    loop.post([&] { clean = raiseAndCatch(c.atTheBottom); });
    ASSERT_TRUE(loop.runUntil([&] { return clean.has_value(); }, 10s)) << c.what;
    EXPECT_TRUE(*clean) << c.what;
  }

  // Two fibers in turn: one waits deep down while the other raises, then raises itself.
  bool release = false;
  std::optional<bool> first, second;
  loop.post([&] { first = raiseAndCatch([&] { loop.runUntil([&] { return release; }, 10s); }); });
  loop.post([&] { second = raiseAndCatch([] {}); });
  ASSERT_TRUE(loop.runUntil([&] { return second.has_value(); }, 10s));
  release = true;
  ASSERT_TRUE(loop.runUntil([&] { return first.has_value(); }, 10s));
  EXPECT_TRUE(*second);
  EXPECT_TRUE(*first);

  // A fiber whose promise is dropped while it waits deep down is unwound.
  std::optional<bool> unwound;
  struct Check {
    std::optional<bool>& clean;
    ~Check() { clean = stackBelowIsClean(); }
  };
  auto waiting = loop.impl().startFiber([&] {
    Check check{unwound};
    raiseFromDeep(40, [] { waitFor(kj::Promise<void>(kj::NEVER_DONE)); });
  });
  doEvents();
  EXPECT_FALSE(unwound.has_value());
  waiting = nullptr;
  ASSERT_TRUE(unwound.has_value());
  EXPECT_TRUE(*unwound);
  // And the loop goes on, on the same stacks.
  std::optional<bool> after;
  loop.post([&] { after = raiseAndCatch([] { doEvents(); }); });
  ASSERT_TRUE(loop.runUntil([&] { return after.has_value(); }, 10s));
  EXPECT_TRUE(*after);
}

}  // namespace
}  // namespace sw::broker
