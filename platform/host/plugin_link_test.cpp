/*
 * Tests PluginLink against a real test plug-in process registered in a temporary class registry.
 * Each test first calls begin(), which registers TEST_PLUGIN under kProgId, builds the loop and
 * link, starts the plug-in with a Recorder as its callback and opens a WatchedProcess on its pid.
 * callOnFiber runs one link call on its own fiber and returns once that call is in flight, so a
 * test can move time against its bound. finish then runs the loop until the call has ended. Tests
 * on manual time reach the bounds with advanceTime; those on system time wait on real processes.
 */
#include "platform/host/plugin_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "common/class_registry.h"
#include "common/member_table.h"
#include "platform/broker/event_loop.h"
#include "platform/host/temp_home_for_test.h"

namespace sw {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Wait = PluginLink::Wait;

// Caps every runUntil in the fixture, so a broken link fails the test instead of hanging it.
constexpr auto kBound = 30s;  // reached only when something is broken
constexpr const char* kProgId = "SnapwatchTest.Plugin";

// The host's callback object as the test plug-in sees it.
class Recorder final : public AutomationObject<Recorder> {
 public:
  // Note appends its first argument; the tests expect the plug-in to note "ShutdownIO" when that
  // member is called.
  static const MemberTable<Recorder>& members() {
    static const MemberTable<Recorder> table{
        method<Recorder>("Note",
                         [](Recorder& r, Args& a) {
                           r.notes.push_back(argument<std::string>(a, 0));
                           return Variant();
                         }),
    };
    return table;
  }
  std::vector<std::string> notes;
};

// What a call made on a fiber of its own came to.
struct Outcome {
  bool done = false;
  Variant result;
  int error = 0;
  std::string description;
};

class PluginLinkTest : public ::testing::Test {
 protected:
  void begin(broker::TimeSource time, PluginBounds bounds) {
    ::setenv("SNAPWATCH_CLASSES", (home.path() / "classes.reg").c_str(), 1);
    ClassRegistry(home.path() / "classes.reg")
        .registerLocalServer(kProgId, "{7B3C9E20-4A1D-4C7E-8F20-5D6E7F8A9B01}", "test plug-in",
                             TEST_PLUGIN);
    loop = std::make_unique<broker::EventLoop>(time);
    link = std::make_unique<PluginLink>(*loop, kProgId, bounds,
                                        [this](const std::string& line) { log.push_back(line); });
    // start gives InitIO's text, which is empty for the test plug-in.
    ASSERT_EQ(link->start(recorder), "");
    plugin = WatchedProcess::open(link->processId());
    ASSERT_TRUE(plugin.has_value());
  }
  void TearDown() override {
    // A test that stopped half-way leaves nothing behind.
    for (auto* p : {plugin ? &*plugin : nullptr, helper ? &*helper : nullptr}) {
      if (p) p->signal(SIGKILL);
    }
    link.reset();
    loop.reset();
  }

  // Starts a call of the link on a fiber; returns once it is in flight, its bound running.
  std::shared_ptr<Outcome> callOnFiber(std::string member, Wait wait) {
    auto outcome = std::make_shared<Outcome>();
    // Taken before the post, so the wait below sees this call's own increment.
    const size_t before = link->callsInFlight();
    loop->post([this, outcome, member, wait] {
      try {
        outcome->result = link->call(member, {}, wait);
      } catch (const AutomationError& e) {
        outcome->error = e.number();
        outcome->description = e.description();
      }
      outcome->done = true;
    });
    // The count rises inside PluginLink::post, which runs after call() has read the process id and
    // just before the bound's timer starts.
    EXPECT_TRUE(loop->runUntil([&] { return link->callsInFlight() > before; }, kBound));
    return outcome;
  }
  bool finish(const std::shared_ptr<Outcome>& outcome) {
    return loop->runUntil([&] { return outcome->done; }, kBound);
  }
  bool logged(const std::string& part) const {
    for (const auto& line : log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  TempHomeForTest home;
  std::unique_ptr<broker::EventLoop> loop;
  std::unique_ptr<PluginLink> link;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::vector<std::string> log;
  std::optional<WatchedProcess> plugin, helper;
};

// Calls are measured on the loop's time: these tests move it on.
TEST_F(PluginLinkTest, ABoundedCallWithoutAnAnswerEndsThePluginWhichCanBeStartedAgain) {
  // Two ways of not answering: a process stopped with SIGSTOP, and a member, Modal, that does not
  // return.
  const struct {
    const char* name;
    bool stopped;  // the plug-in's process is stopped (SIGSTOP)
    const char* member;
  } cases[] = {
      {"a stopped plug-in", true, "name"},
      {"a call that does not return", false, "Modal"},
  };
  ASSERT_NO_FATAL_FAILURE(begin(broker::TimeSource::Manual, {.call = 10s, .end = 5s}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const pid_t pid = link->processId();
    ASSERT_NE(pid, 0);
    if (c.stopped) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }
    auto outcome = callOnFiber(c.member, Wait::Bounded);
    // With a 10 s call bound, 9 s passes without a timeout. The next second reaches 10 s, the
    // timer fires, the link kills the process, and the dropped connection fails the call with 462.
    loop->advanceTime(9s);
    EXPECT_FALSE(logged("did not answer"));
    loop->advanceTime(1s);
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome->error, 462);
    EXPECT_THAT(outcome->description, HasSubstr("did not answer " + std::string(c.member) +
                                                " within 10 s; its process was ended"));
    EXPECT_TRUE(logged("ending its process " + std::to_string(pid)));
    EXPECT_TRUE(plugin->ended());
    EXPECT_TRUE(link->ended());
    EXPECT_EQ(link->callsInFlight(), 0u);

    // Started again as after a crash: a new process that answers.
    ASSERT_EQ(link->start(recorder), "");
    EXPECT_NE(link->processId(), pid);
    plugin = WatchedProcess::open(link->processId());
    EXPECT_EQ(link->call("name"), Variant("Test"));
  }
}

TEST_F(PluginLinkTest, ACallThatWaitsForAPersonIsNotCutShort) {
  ASSERT_NO_FATAL_FAILURE(begin(broker::TimeSource::Manual, {.call = 10s, .end = 5s}));
  auto modal = callOnFiber("Modal", Wait::ForAPerson);
  // Ten minutes is far past the 10 s bound, but a ForAPerson call never starts the bound's timer.
  loop->advanceTime(10min);
  EXPECT_FALSE(modal->done);
  EXPECT_FALSE(logged("did not answer"));
  // The plug-in keeps answering meanwhile; closing the window ends the call.
  EXPECT_EQ(link->call("name"), Variant("Test"));
  link->call("Close");
  ASSERT_TRUE(finish(modal));
  EXPECT_EQ(modal->error, 0) << modal->description;
  EXPECT_EQ(modal->result, Variant("closed"));
  EXPECT_FALSE(plugin->ended());
}

// The stop waits on real processes, within small bounds.
TEST_F(PluginLinkTest, StopCallsShutdownIOAndThePluginEndsWithItsRelease) {
  ASSERT_NO_FATAL_FAILURE(begin(broker::TimeSource::System, {.call = 60s, .end = 10s}));
  // The plug-in answers ShutdownIO and ends with its release within the first 10 s wait, so
  // SIGTERM is never sent.
  link->stop();
  EXPECT_THAT(recorder->notes, ElementsAre("ShutdownIO"));
  EXPECT_TRUE(plugin->ended());
  EXPECT_FALSE(link->held());
  EXPECT_THAT(log, Contains("Plug-in released"));
  EXPECT_FALSE(logged("SIGTERM"));
  // Nothing new starts after the stop.
  try {
    link->start(recorder);
    ADD_FAILURE() << "started after the stop";
  } catch (const AutomationError& e) {
    // 429 is the error start raises once stopped_ is set.
    EXPECT_EQ(e.number(), 429);
  }
}

TEST_F(PluginLinkTest, StopEndsAStoppedPluginAndFailsTheCallsWaitingForIt) {
  ASSERT_NO_FATAL_FAILURE(begin(broker::TimeSource::System, {.call = 60s, .end = 1s}));
  // A stopped process cannot answer. ShutdownIO times out after 1 s, so the plug-in is asked with
  // SIGTERM at once; SIGCONT lets the signal act, and the pending poll fails when the connection
  // drops.
  ASSERT_EQ(::kill(plugin->pid(), SIGSTOP), 0);
  auto poll = callOnFiber("name", Wait::Bounded);
  link->stop();
  EXPECT_TRUE(logged("did not answer ShutdownIO within 1 s"));
  EXPECT_TRUE(logged("Asking process " + std::to_string(plugin->pid()) + " to end (SIGTERM)"));
  EXPECT_TRUE(plugin->ended());
  ASSERT_TRUE(finish(poll));
  EXPECT_EQ(poll->error, 462);
  EXPECT_EQ(link->callsInFlight(), 0u);
}

TEST_F(PluginLinkTest, StopEndsTheProcessesThePluginStartedEvenThoseThatIgnoreSIGTERM) {
  ASSERT_NO_FATAL_FAILURE(begin(broker::TimeSource::System, {.call = 60s, .end = 1s}));
  // StartHelper gives the pid of a process the plug-in started. stop finds it among the plug-in's
  // descendants; it outlasts SIGTERM, so after one more 1 s bound it is killed.
  helper = WatchedProcess::open(link->call("StartHelper").toLong());
  ASSERT_TRUE(helper.has_value());
  link->stop();
  EXPECT_THAT(recorder->notes, ElementsAre("ShutdownIO"));
  EXPECT_TRUE(plugin->ended());
  EXPECT_TRUE(helper->ended());
  EXPECT_TRUE(
      logged("Process " + std::to_string(helper->pid()) + " did not end within 1 s; killing it"));
}

}  // namespace
}  // namespace sw
