#include "platform/host/web/login_work.h"

#include <gtest/gtest.h>
#include <kj/async-io.h>

#include <algorithm>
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

// A flood of guesses fills the places of anyone; a browser that has signed in before still gets
// its check, ahead of theirs.
TEST(LoginWork, KnownBrowsersHavePlacesOfTheirOwnAheadOfTheOthers) {
  auto io = kj::setupAsyncIo();
  Gate gate;
  std::vector<std::string> order;
  std::mutex orderMutex;
  auto work = threadLoginWork({.workers = 1, .waiting = 2, .knownWaiting = 1},
                              [&](const std::string&, const std::string& password) {
                                gate.wait();
                                std::lock_guard lock(orderMutex);
                                order.push_back(password);
                                return true;
                              });
  int answered = 0;
  auto all = kj::newPromiseAndFulfiller<void>();
  const auto done = [&](bool) {
    if (++answered == 5) all.fulfiller->fulfill();
  };
  using From = LoginWork::From;
  for (const char* guess : {"guess 1", "guess 2", "guess 3"})
    EXPECT_TRUE(work->check("h", guess, done, From::Anyone));
  EXPECT_FALSE(work->check("h", "guess 4", done, From::Anyone));  // full for anyone
  EXPECT_TRUE(work->check("h", "admin 1", done, From::KnownBrowser));
  EXPECT_TRUE(work->check("h", "admin 2", done, From::KnownBrowser));
  EXPECT_FALSE(work->check("h", "admin 3", done, From::KnownBrowser));
  gate.openIt();
  all.promise.exclusiveJoin(io.provider->getTimer().afterDelay(60 * kj::SECONDS))
      .wait(io.waitScope);
  ASSERT_EQ(order.size(), 5u);
  // The first guess may have been at the worker already; the admin's go before the rest.
  const auto at = [&](const std::string& p) {
    return std::find(order.begin(), order.end(), p) - order.begin();
  };
  EXPECT_LT(at("admin 2"), at("guess 2"));
  EXPECT_LT(at("admin 1"), at("guess 3"));
}

}  // namespace
}  // namespace sw::web
