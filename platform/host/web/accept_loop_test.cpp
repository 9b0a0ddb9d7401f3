#include "platform/host/web/accept_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <kj/debug.h>

#include <cerrno>
#include <deque>

namespace sw::web {
namespace {

using ::testing::HasSubstr;

// A listening socket whose accepts fail (no descriptor left) or give a connection, as scripted.
class ScriptedReceiver final : public kj::ConnectionReceiver {
 public:
  enum Step { Fail, Throw, Connect, ConnectAMinuteLater };
  explicit ScriptedReceiver(kj::Timer& timer) : timer_(timer) {}
  std::deque<Step> script;
  int accepts = 0;

  kj::Promise<kj::Own<kj::AsyncIoStream>> accept() override {
    ++accepts;
    if (script.empty()) return kj::NEVER_DONE;
    const Step step = script.front();
    script.pop_front();
    if (step == Fail) return KJ_EXCEPTION(FAILED, "accept(): Too many open files");
    // As the kernel's accept() fails in the call itself.
    if (step == Throw) KJ_FAIL_SYSCALL("accept", EMFILE);
    if (step == ConnectAMinuteLater) {
      return timer_.afterDelay(61 * kj::SECONDS).then([] {
        auto pipe = kj::newTwoWayPipe();
        return kj::mv(pipe.ends[0]);
      });
    }
    auto pipe = kj::newTwoWayPipe();
    return kj::mv(pipe.ends[0]);
  }
  uint getPort() override { return 0; }

 private:
  kj::Timer& timer_;
};

class AcceptLoopTest : public ::testing::Test {
 protected:
  ~AcceptLoopTest() noexcept override = default;
  void advance(kj::Duration d) {
    timer.advanceTo(timer.now() + d);
    scope.poll();
  }

  kj::EventLoop loop;
  kj::WaitScope scope{loop};
  kj::TimerImpl timer{kj::origin<kj::TimePoint>()};
  ScriptedReceiver receiver{timer};
  int connections = 0;
  std::vector<std::string> logged;
};

TEST_F(AcceptLoopTest, AFailedAcceptIsTriedAgainAfterAGrowingWaitAndTheLoopGoesOn) {
  receiver.script = {ScriptedReceiver::Throw, ScriptedReceiver::Fail, ScriptedReceiver::Throw,
                     ScriptedReceiver::Connect, ScriptedReceiver::Connect};
  AcceptLoop accepting(
      receiver, timer, [&](kj::Own<kj::AsyncIoStream>) { ++connections; },
      [&](const std::string& m) { logged.push_back(m); });
  scope.poll();
  EXPECT_EQ(receiver.accepts, 1);
  EXPECT_EQ(accepting.failures(), 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("cannot accept a connection"));
  EXPECT_THAT(logged[0], HasSubstr("Too many open files"));
  // The waits before each new try: 50 ms, then 100 ms, then 200 ms.
  for (int wait : {50, 100, 200}) {
    const int before = receiver.accepts;
    advance((wait - 1) * kj::MILLISECONDS);
    EXPECT_EQ(receiver.accepts, before) << wait;
    advance(1 * kj::MILLISECONDS);
    EXPECT_GT(receiver.accepts, before) << wait;
  }
  // Accepting again after the third wait: both connections come at once, and the loop waits
  // for the next one.
  EXPECT_EQ(connections, 2);
  EXPECT_EQ(accepting.failures(), 0);
  EXPECT_EQ(receiver.accepts, 6);
  EXPECT_EQ(logged.size(), 2u);  // one line for the burst of failures, one for the end of it
  EXPECT_THAT(logged.back(), HasSubstr("accepts connections again"));
}

TEST_F(AcceptLoopTest, TheWaitGrowsToItsCeiling) {
  receiver.script.assign(12, ScriptedReceiver::Fail);
  AcceptLoop accepting(
      receiver, timer, [&](kj::Own<kj::AsyncIoStream>) { ++connections; },
      [&](const std::string& m) { logged.push_back(m); },
      {.first = 50 * kj::MILLISECONDS, .longest = 1 * kj::SECONDS});
  scope.poll();
  for (int wait : {50, 100, 200, 400, 800, 1000, 1000, 1000}) {
    const int before = receiver.accepts;
    advance((wait - 1) * kj::MILLISECONDS);
    ASSERT_EQ(receiver.accepts, before) << wait;
    advance(1 * kj::MILLISECONDS);
    ASSERT_EQ(receiver.accepts, before + 1) << wait;
  }
  EXPECT_EQ(logged.size(), 1u);
}

// Failures that come and go (descriptors freed and taken again) say so at most once a minute.
TEST_F(AcceptLoopTest, FailuresThatComeAndGoAreLoggedAtMostOnceAMinute) {
  for (int i = 0; i < 10; ++i) {
    receiver.script.push_back(ScriptedReceiver::Fail);
    receiver.script.push_back(ScriptedReceiver::Connect);
  }
  receiver.script.push_back(ScriptedReceiver::ConnectAMinuteLater);
  receiver.script.push_back(ScriptedReceiver::Fail);
  receiver.script.push_back(ScriptedReceiver::Connect);
  AcceptLoop accepting(
      receiver, timer, [&](kj::Own<kj::AsyncIoStream>) { ++connections; },
      [&](const std::string& m) { logged.push_back(m); });
  scope.poll();
  for (int i = 0; i < 10; ++i)
    advance(50 * kj::MILLISECONDS);
  EXPECT_EQ(connections, 10);
  EXPECT_EQ(logged.size(), 2u);  // the first failure, and the end of it
  // A minute on, the next failure is said again, with the count of those unsaid.
  advance(61 * kj::SECONDS);
  advance(50 * kj::MILLISECONDS);
  EXPECT_EQ(connections, 12);
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_THAT(logged[2], HasSubstr("(10 failures since the last such line)"));
  EXPECT_THAT(logged[3], HasSubstr("accepts connections again"));
}

}  // namespace
}  // namespace sw::web
