/*
 * Tests ScriptRunner with real shell scripts written into a temporary home and started by the real
 * posix_spawn launcher. WatchingLauncher wraps that launcher and records each pid. After each run
 * the test checks that the pid has been reaped, reads the log lines collected through the HostLog
 * callback, and checks the runner's count. Time limits are driven by ManualClock, while the waits
 * use real time.
 */
#include "platform/host/script_runner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "common/atomic_file.h"
#include "platform/host/host_home.h"
#include "platform/host/host_log.h"
#include "platform/host/temp_home_for_test.h"

namespace sw {
namespace {

using ::testing::HasSubstr;

// Real processes, started by the real launcher; the test keeps their process ids.
class WatchingLauncher final : public ProcessLauncher {
 public:
  std::unique_ptr<ScriptProcess> start(const std::filesystem::path& program,
                                       const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       const std::filesystem::path& dir) override {
    // A failed start raises before the pid is recorded, so a refused run leaves `pids` unchanged.
    auto process = real_.start(program, argv, environment, dir);
    pids->push_back(process->pid());
    return process;
  }
  // Shared so that the fixture can still read the pids after the launcher has been moved into the
  // runner, and after the runner is gone.
  std::shared_ptr<std::vector<int>> pids = std::make_shared<std::vector<int>>();

 private:
  PosixSpawnLauncher real_;
};

// A process that is gone and reaped: no zombie is left.
bool reaped(int pid) {
  int status = 0;
  // A running child makes waitpid give 0, and an unreaped zombie gives its pid. Only ECHILD shows
  // that the child has already been collected.
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

class ScriptRunnerTest : public ::testing::Test {
 protected:
  ScriptRunnerTest() {
    home.create();
    auto launcher = std::make_unique<WatchingLauncher>();
    pids = launcher->pids;
    // The fixture reads the real scripts folder of this home, so the runner is built from the same
    // root.
    runner = std::make_unique<ScriptRunner>(home.root(), clock, log, std::move(launcher));
  }
  void writeScript(const std::string& name, const std::string& body) {
    auto path = home.scripts() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // owner_all includes the execute bit. Without it, start fails the way plain.txt does.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::string allLines() const {
    std::string all;
    for (const auto& l : lines)
      all += l + "\n";
    return all;
  }

  // Declared in this order so that `runner` is destroyed first, while the log and the temporary
  // folder still exist.
  TempHomeForTest dir;
  HostHome home{dir.path()};
  ManualClock clock;
  std::vector<std::string> lines;
  HostLog log{home.root() / "test.log", clock,
              [this](std::string_view line) { lines.emplace_back(line); }};
  std::shared_ptr<std::vector<int>> pids;
  std::unique_ptr<ScriptRunner> runner;
};

TEST_F(ScriptRunnerTest, RunsARealScriptInTheScriptsFolder) {
  // The script shows what it was given: its path, its folder, the home, and no open input.
  writeScript("report.sh",
              "{ echo \"$0\"; pwd; echo \"$SNAPWATCH_HOME\"; cat; } > ../data/report.txt\n"
              "exit 3\n");
  ASSERT_TRUE(runner->run("report.sh", 60));
  ASSERT_TRUE(runner->waitForAll(std::chrono::seconds(20)));
  EXPECT_EQ(runner->running(), 0u);
  // `cat` reads /dev/null, so nothing follows the home's line.
  EXPECT_EQ(readWholeFile(home.data() / "report.txt").value_or(""),
            (home.scripts() / "report.sh").string() + "\n" + home.scripts().string() + "\n" +
                home.appPath() + "\n");
  EXPECT_THAT(allLines(), HasSubstr("Script \"report.sh\" ended with exit code 3"));
  ASSERT_EQ(pids->size(), 1u);
  EXPECT_TRUE(reaped(pids->at(0)));
}

TEST_F(ScriptRunnerTest, AScriptOverItsTimeLimitIsKilledAndReaped) {
  writeScript("hang.sh", "sleep 600\n");
  ASSERT_TRUE(runner->run("hang.sh", 2));
  EXPECT_EQ(runner->supervise(), 1u);
  // Advancing the host clock by exactly the limit is enough; no real time passes, even though the
  // script would sleep for 600 seconds.
  clock.advanceSeconds(2);
  EXPECT_EQ(runner->supervise(), 0u);
  ASSERT_EQ(pids->size(), 1u);
  EXPECT_TRUE(reaped(pids->at(0)));
  EXPECT_THAT(allLines(),
              HasSubstr("Script \"hang.sh\" ran longer than 2 seconds and was stopped"));
}

TEST_F(ScriptRunnerTest, ScriptsStillRunningEndWithTheRunner) {
  writeScript("hang.sh", "sleep 600\n");
  ASSERT_TRUE(runner->run("hang.sh", 60));
  // Destroying the runner destroys each handle, which kills and reaps the script.
  runner.reset();
  ASSERT_EQ(pids->size(), 1u);
  EXPECT_TRUE(reaped(pids->at(0)));
}

TEST_F(ScriptRunnerTest, TheStopAsksScriptsToEndAndKillsThoseThatDoNot) {
  // The second script ignores SIGTERM, as do the processes it starts; it says so through a
  // FIFO once it does.
  const auto ready = home.data() / "ready";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  writeScript("polite.sh", "sleep 600\n");
  writeScript("stubborn.sh",
              "trap '' TERM\necho ready > ../data/ready\nwhile :; do sleep 600; done\n");
  // The read end is opened first and without blocking, so the script's `echo` into the FIFO finds
  // a reader.
  const int fifo = ::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_TRUE(runner->run("polite.sh", 60));
  ASSERT_TRUE(runner->run("stubborn.sh", 60));
  pollfd event{fifo, POLLIN, 0};
  // Waits up to 20 seconds for "ready", so that SIGTERM is sent only after the trap is set. An
  // earlier signal would simply end the script.
  ASSERT_EQ(::poll(&event, 1, 20000), 1);
  ::close(fifo);

  runner->endAll(std::chrono::milliseconds(500));
  EXPECT_EQ(runner->running(), 0u);
  ASSERT_EQ(pids->size(), 2u);
  EXPECT_TRUE(reaped(pids->at(0)));
  EXPECT_TRUE(reaped(pids->at(1)));
  // The polite one ended on the signal; the other was killed with what it started.
  EXPECT_THAT(allLines(), HasSubstr("Script \"polite.sh\" ended by signal 15"));
  EXPECT_THAT(allLines(), HasSubstr("Script \"stubborn.sh\" did not end within 0.5 seconds of "
                                    "the host's stop and was killed"));
}

TEST_F(ScriptRunnerTest, NotRunnable) {
  // A regular file, so it passes the check in run and fails only at posix_spawn.
  std::ofstream(home.scripts() / "plain.txt") << "not a program\n";  // no execute permission
  std::filesystem::create_directories(home.scripts() / "folder");
  struct Case {
    const char* name;
    const char* log;
  } cases[] = {
      {"plain.txt", "Run could not start \"plain.txt\": Cannot start"},
      {"folder", "Run found no script \"folder\""},
      {"missing", "Run found no script \"missing\""},
      {"../test.log", "Run refused the script name \"../test.log\""},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_FALSE(runner->run(c.name, 60)) << c.name;
    EXPECT_THAT(allLines(), HasSubstr(c.log));
  }
  // No case got as far as a started process.
  EXPECT_TRUE(pids->empty());
}

}  // namespace
}  // namespace sw
