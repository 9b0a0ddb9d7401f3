// The snapwatch-host program with the real plug-in program, driven through its console.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host_process_for_test.h"
#include "platform/host/temp_home_for_test.h"

extern char** environ;

namespace sw {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HostProcess;
using testing::kBound;
using ::testing::Not;

// A host on a loopback address with port 0, so that tests running at once never contend for a
// port, polled each second; both commands are written at once and run as lines in order.
TEST(HostProgram, StartsThePluginListsItsDevicesAndQuits) {
  TempHomeForTest home;
  HostProcess host(
      {"--home", home.path().string(), "--http", "127.0.0.1:0", "--poll-seconds", "1"});
  ASSERT_TRUE(host.started());
  host.write("devices\nquit\n");

  std::string output;
  // The output's write end is held by the host and every process it started, so reading to the end
  // only succeeds once all of them have closed it.
  EXPECT_TRUE(host.readToEnd(output, kBound)) << output;
  const auto status = host.waitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  // Nothing of the group is left: the plug-in's process has ended too.
  EXPECT_EQ(::kill(-host.pid(), 0), -1);
  // kill with signal 0 on the negated group id probes the group without signalling it; ESRCH,
  // rather than EPERM, means no process of the group is left.
  EXPECT_EQ(errno, ESRCH);

  EXPECT_THAT(output, HasSubstr("[Snapwatch Info] hspi_Snapwatch - register callback complete."));
  EXPECT_THAT(output, HasSubstr("Snapwatch Main Alarm"));
  EXPECT_THAT(output, HasSubstr("Registered hspi_Snapwatch"));
  // The home's config and logs folders are made at the start, and classes.reg is the file
  // SNAPWATCH_CLASSES names for every server started.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "config" / "classes.reg"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "logs" / "snapwatch-host.log"));
}

// The demo home: a motion report and a picture request end in captioned files, which the
// console lists; a report of no sensor starts nothing.
TEST(HostProgram, MotionAndPicturesOfTheDemoHomeEndInFiles) {
  TempHomeForTest home;
  HostProcess host({"--home", home.path().string(), "--demo-home"});
  ASSERT_TRUE(host.started());
  // The camera name is quoted because it has spaces, and the 2 after it is the picture count; the
  // last motion report names a sensor the demo home lacks.
  host.write("motion Outside Porch Motion\npicture \"Inside Hall Cam\" 2\nmotion Nowhere Sensor\nquit\n");
  std::string output;
  EXPECT_TRUE(host.readToEnd(output, kBound)) << output;
  const auto status = host.waitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  EXPECT_EQ(::kill(-host.pid(), 0), -1);

  // The trailing slash makes each listed path match only files directly in the capture folder.
  const std::string capture = (home.path() / "html" / "Capture").string() + "/";
  // The porch report's set gives 3 pictures, the hall request the 2 it asked for.
  for (const auto& [count, camera] : {std::pair{"3 picture(s):", "Porch_"}, {"2 picture(s):", "Hall_"}}) {
    const size_t at = output.find(count);
    ASSERT_NE(at, std::string::npos) << output;
    size_t listed = 0;
    // Skips the count text and the line end after it; each file line the reply lists starts with
    // two spaces, so the loop stops at the first line that does not.
    std::istringstream lines(output.substr(at + std::strlen(count) + 1));
    for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0; ++listed) {
      EXPECT_THAT(line, HasSubstr(capture + camera));
      // Dropping the two-space indent leaves the path itself, which must exist on disk.
      EXPECT_TRUE(std::filesystem::exists(line.substr(2))) << line;
    }
    EXPECT_EQ(listed, std::string(count) == "3 picture(s):" ? 3u : 2u) << output;
  }
  // The bare reply, with no failure text or timeout, is the one the unknown sensor gives.
  EXPECT_THAT(output, HasSubstr("No pictures were taken\n"));
  EXPECT_THAT(output, Not(HasSubstr("An unexpected error occured")));
}

TEST(HostProgram, KeepsRunningAfterTheEndOfItsInputUntilTerminated) {
  TempHomeForTest home;
  HostProcess host({"--home", home.path().string(), "--http", "127.0.0.1:0"});
  ASSERT_TRUE(host.started());
  // Closing the input ends the console's reading, but the host must stay up.
  host.write("devices\n");
  host.closeInput();

  std::string output;
  ASSERT_TRUE(host.readUntil(output, "1 device(s)", kBound)) << output;
  // SIGTERM goes to the host's process only, not to its group.
  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);

  EXPECT_TRUE(host.readToEnd(output, kBound)) << output;
  const auto status = host.waitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  EXPECT_EQ(::kill(-host.pid(), 0), -1);
  EXPECT_THAT(output, HasSubstr("Snapwatch Main Alarm"));
  // The end of the input did not end the host: the signal did.
  EXPECT_THAT(output, HasSubstr("Stopping on signal 15"));
  // The plug-in was let go by the stop the signal started.
  EXPECT_THAT(output, HasSubstr("Plug-in released"));
}

// The plug-in's process among those the program has started (the camera service is another).
std::vector<pid_t> childrenOf(pid_t pid) {
  // Linux lists a thread's direct children in this file; the host's main thread has the same id as
  // its process.
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; list >> child;) {
    std::string name;
    // A child whose comm cannot be read gives an empty name and is skipped, as is each child of
    // another name.
    std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
    if (name == "hspi_Snapwatch") children.push_back(child);
  }
  return children;
}

TEST(HostProgram, StartsThePluginAgainWhenItsProcessHasEnded) {
  TempHomeForTest home;
  HostProcess host(
      {"--home", home.path().string(), "--http", "127.0.0.1:0", "--poll-seconds", "1"});
  ASSERT_TRUE(host.started());
  std::string output;
  // The console is announced after startPlugin has run, so the plug-in's process exists by then.
  ASSERT_TRUE(host.readUntil(output, "Console ready", kBound)) << output;
  const auto children = childrenOf(host.pid());
  ASSERT_EQ(children.size(), 1u) << output;
  ASSERT_EQ(::kill(children[0], SIGKILL), 0);

  // The next poll finds it gone and starts a new one, which sets up its devices again.
  ASSERT_TRUE(host.readUntil(output, "starting it again", kBound)) << output;
  // Looking from the restart on keeps the first start's "Plug-in started" from matching.
  const size_t restart = output.find("starting it again");
  ASSERT_TRUE(host.readUntil(output, "Plug-in started", kBound, restart)) << output;
  const auto after = childrenOf(host.pid());
  ASSERT_EQ(after.size(), 1u) << output;
  // A new process, not the old one that came back.
  EXPECT_NE(after[0], children[0]);

  host.write("devices\nquit\n");
  EXPECT_TRUE(host.readToEnd(output, kBound)) << output;
  const auto status = host.waitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  EXPECT_EQ(::kill(-host.pid(), 0), -1);
}

// Each kill comes soon after a start, so each counts as a quick end and the wait before the next
// start doubles: 2 s, then 4 s.
TEST(HostProgram, APluginThatKeepsEndingIsStartedAgainAfterAGrowingWait) {
  TempHomeForTest home;
  HostProcess host(
      {"--home", home.path().string(), "--http", "127.0.0.1:0", "--poll-seconds", "1"});
  ASSERT_TRUE(host.started());
  std::string output;
  ASSERT_TRUE(host.readUntil(output, "Console ready", kBound)) << output;
  // Each wait is announced, then the plug-in started after it; killed again at once.
  for (const char* announced : {"1 time(s) soon after its start; starting it again in 2 s",
                                "2 time(s) soon after its start; starting it again in 4 s"}) {
    const auto children = childrenOf(host.pid());
    ASSERT_EQ(children.size(), 1u) << output;
    // Marks where new output begins, so an announcement already read cannot match.
    const size_t from = output.size();
    ASSERT_EQ(::kill(children[0], SIGKILL), 0);
    ASSERT_TRUE(host.readUntil(output, announced, kBound, from)) << output;
    // Searching from the announcement means only the start after that wait counts.
    ASSERT_TRUE(host.readUntil(output, "Plug-in started", kBound, output.find(announced, from)))
        << output;
  }
  host.write("quit\n");
  EXPECT_TRUE(host.readToEnd(output, kBound)) << output;
  const auto status = host.waitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_EQ(::kill(-host.pid(), 0), -1);
}

// The ways a host is stopped; SIGINT goes to the whole process group, as Ctrl-C at a terminal
// sends it.
enum class StopBy { Quit, Terminate, Interrupt };

// An ASSERT that fails here returns only from this function; the caller goes on to check the end.
void stopHost(HostProcess& host, StopBy how) {
  switch (how) {
    case StopBy::Quit:
      host.write("quit\n");
      break;
    case StopBy::Terminate:
      ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
      break;
    case StopBy::Interrupt:
      // The negated id reaches the plug-in and its servers too, not only the host.
      ASSERT_EQ(::kill(-host.pid(), SIGINT), 0);
      break;
  }
}

// The host has ended with 0 and nothing of its process group is left.
void expectCleanEnd(HostProcess& host, std::string& output) {
  // Reading to the end before waiting lets every process of the group close the output first.
  EXPECT_TRUE(host.readToEnd(output, kBound)) << output;
  const auto status = host.waitForExit(kBound);
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  EXPECT_EQ(::kill(-host.pid(), 0), -1) << output;
  // errno is read only after the kill above has failed.
  EXPECT_EQ(errno, ESRCH);
}

const struct {
  const char* name;
  StopBy how;
} kStops[] = {
    {"quit", StopBy::Quit}, {"SIGTERM", StopBy::Terminate}, {"SIGINT", StopBy::Interrupt}};

// Each way of stopping gets its own home and host; the trace names the way in any failure.
TEST(HostProgram, TheStopShutsThePluginDownAndReleasesIt) {
  for (const auto& stop : kStops) {
    SCOPED_TRACE(stop.name);
    TempHomeForTest home;
    HostProcess host(
        {"--home", home.path().string(), "--http", "127.0.0.1:0", "--poll-seconds", "1"});
    ASSERT_TRUE(host.started());
    std::string output;
    ASSERT_TRUE(host.readUntil(output, "Console ready", kBound)) << output;
    stopHost(host, stop.how);
    expectCleanEnd(host, output);
    const size_t stopping = output.find("[Host] Stopping on");
    ASSERT_NE(stopping, std::string::npos) << output;
    // The shutdown must come after the stop was announced and before the plug-in was released.
    const size_t shutdown = output.find("hspi_Snapwatch - shutting down I/O...", stopping);
    EXPECT_NE(shutdown, std::string::npos) << output;
    EXPECT_LT(shutdown, output.find("[Host] Plug-in released", stopping)) << output;
    // The plug-in ended with its release: nothing needed a signal.
    EXPECT_THAT(output, Not(HasSubstr("SIGTERM")));
    EXPECT_THAT(output, HasSubstr("[Host] Snapwatch host stopped"));
  }
}

TEST(HostProgram, AStoppedPluginIsEndedByTheStopAndNothingNewStarts) {
  for (const auto& stop : kStops) {
    SCOPED_TRACE(stop.name);
    TempHomeForTest home;
    // With --end-seconds 1 the stop waits one second at each step for the plug-in.
    HostProcess host({"--home", home.path().string(), "--http", "127.0.0.1:0", "--poll-seconds",
                      "1", "--end-seconds", "1"});
    ASSERT_TRUE(host.started());
    std::string output;
    ASSERT_TRUE(host.readUntil(output, "Console ready", kBound)) << output;
    const auto children = childrenOf(host.pid());
    ASSERT_EQ(children.size(), 1u) << output;
    // A stopped process keeps its pipes and its place, so its calls are never answered.
    ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
    // A call waits for it when the signal comes (the console would not read quit meanwhile).
    if (stop.how != StopBy::Quit) host.write("status\n");
    stopHost(host, stop.how);
    expectCleanEnd(host, output);
    const size_t stopping = output.find("[Host] Stopping on");
    ASSERT_NE(stopping, std::string::npos) << output;
    const std::string after = output.substr(stopping);
    // Only what followed the stop is checked: the unanswered ShutdownIO, then SIGTERM to the old
    // process, and no new start.
    EXPECT_THAT(after, HasSubstr("The plug-in did not answer ShutdownIO within 1 s"));
    EXPECT_THAT(after,
                HasSubstr("Asking process " + std::to_string(children[0]) + " to end (SIGTERM)"));
    EXPECT_THAT(after, Not(HasSubstr("starting it again")));
    EXPECT_THAT(after, Not(HasSubstr("Plug-in started")));
    EXPECT_THAT(after, HasSubstr("[Host] Snapwatch host stopped"));
  }
}

TEST(HostProgram, APluginThatDoesNotAnswerIsEndedAndStartedAgain) {
  TempHomeForTest home;
  // With --call-seconds 1 a call into the stopped plug-in fails after one second.
  HostProcess host({"--home", home.path().string(), "--http", "127.0.0.1:0", "--poll-seconds", "1",
                    "--call-seconds", "1"});
  ASSERT_TRUE(host.started());
  std::string output;
  ASSERT_TRUE(host.readUntil(output, "Console ready", kBound)) << output;
  const auto children = childrenOf(host.pid());
  ASSERT_EQ(children.size(), 1u) << output;
  ASSERT_EQ(::kill(children[0], SIGSTOP), 0);

  // The console gets an answer within the bound; the plug-in is ended and started again.
  const size_t asked = output.size();
  host.write("status\n");
  // The console answers with the call's error number rather than waiting on the plug-in.
  ASSERT_TRUE(host.readUntil(output, "Error 462", kBound, asked)) << output;
  EXPECT_THAT(output, HasSubstr("The plug-in did not answer"));
  ASSERT_TRUE(host.readUntil(output, "starting it again", kBound, asked)) << output;
  ASSERT_TRUE(
      host.readUntil(output, "Plug-in started", kBound, output.find("starting it again", asked)))
      << output;
  const auto after = childrenOf(host.pid());
  ASSERT_EQ(after.size(), 1u) << output;
  // A new process took the stopped one's place.
  EXPECT_NE(after[0], children[0]);
  const size_t again = output.size();
  host.write("status\n");
  // The new plug-in answers the same command that failed before.
  EXPECT_TRUE(host.readUntil(output, "Capture status 0", kBound, again)) << output;

  host.write("quit\n");
  expectCleanEnd(host, output);
}

TEST(HostProgram, TheConsoleAnswersLongAndHostileLinesSafely) {
  TempHomeForTest home;
  HostProcess host({"--home", home.path().string(), "--http", "127.0.0.1:0"});
  ASSERT_TRUE(host.started());
  // A megabyte without a line end, then a command with terminal escapes (its word is taken
  // without regard to case), then a good one.
  host.write(std::string(1 << 20, 'x') + "\nfrob\x1b[2J\x07\nhelp\nquit\n");
  std::string output;
  expectCleanEnd(host, output);
  EXPECT_THAT(output, HasSubstr("The line is longer than 4096 characters; it was not run"));
  // No part of the long line was echoed back.
  EXPECT_THAT(output, Not(HasSubstr("xxxxxxxx")));
  // The word is lowered before its control characters are written out, so J becomes j while ESC
  // and BEL show as \x1B and \x07.
  EXPECT_THAT(output, HasSubstr("unknown command 'frob\\x1B[2j\\x07' (type help)"));
  // No raw escape character reaches the output anywhere.
  EXPECT_EQ(output.find('\x1b'), std::string::npos);
  // The help text shows that the console kept reading after both bad lines.
  EXPECT_THAT(output, HasSubstr("motion LOCATION NAME"));
}

}  // namespace
}  // namespace sw
