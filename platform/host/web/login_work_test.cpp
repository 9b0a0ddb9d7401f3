#include "platform/host/web/login_work.h"

#include <gtest/gtest.h>
#include <kj/async-io.h>

#include <condition_variable>
#include <mutex>

namespace sw::web {
namespace {

// A check that waits until the test opens the gate, so that checks pile up.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void openIt() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

TEST(LoginWork, ChecksRunOffTheLoopAndNoMoreThanTheBoundWait) {
  auto io = kj::setupAsyncIo();
  Gate gate;
  auto work = threadLoginWork({.workers = 1, .waiting = 2},
                              [&](const std::string& hash, const std::string& password) {
                                gate.wait();
                                return hash == "h" && password == "right";
                              });
  std::vector<std::pair<std::string, bool>> results;
  auto all = kj::newPromiseAndFulfiller<void>();
  const auto done = [&](std::string which) {
    return [&, which](bool matches) {
      results.emplace_back(which, matches);
      if (results.size() == 3) all.fulfiller->fulfill();
    };
  };
  EXPECT_TRUE(work->check("h", "right", done("first")));
  EXPECT_TRUE(work->check("h", "wrong", done("second")));
  EXPECT_TRUE(work->check("h", "right", done("third")));
  // One at a worker and two waiting: a fourth is not even started.
  EXPECT_FALSE(work->check("h", "right", done("fourth")));
  EXPECT_EQ(work->pending(), 3u);
  // The loop is free meanwhile: it is this thread, and nothing here waits for a check.
  io.waitScope.poll();
  EXPECT_TRUE(results.empty());

  gate.openIt();
  // A bound reached only when something is broken.
  all.promise.exclusiveJoin(io.provider->getTimer().afterDelay(60 * kj::SECONDS))
      .wait(io.waitScope);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], std::make_pair(std::string("first"), true));
  EXPECT_EQ(results[1], std::make_pair(std::string("second"), false));
  EXPECT_EQ(results[2], std::make_pair(std::string("third"), true));
  EXPECT_EQ(work->pending(), 0u);
  EXPECT_TRUE(work->check("h", "right", [](bool) {}));  // room again
}

TEST(LoginWork, ChecksWaitingWhenTheWorkEndsAreDropped) {
  auto io = kj::setupAsyncIo();
  Gate gate;
  int answered = 0;
  {
    auto work =
        threadLoginWork({.workers = 1, .waiting = 4}, [&](const std::string&, const std::string&) {
          gate.wait();
          return true;
        });
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(work->check("h", "p", [&](bool) { ++answered; }));
    gate.openIt();
  }  // ends with the check under way; the others go
  io.waitScope.poll();
  EXPECT_EQ(answered, 0);
}

}  // namespace
}  // namespace sw::web
