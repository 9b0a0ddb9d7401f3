// Scripts the host runs on request: programs of the home's scripts/ folder, started without a
// shell, each allowed a bounded run time on the host's clock and always reaped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/automation_date.h"

namespace sw {

class HostLog;

// A program started by a launcher.
class ScriptProcess {
 public:
  // A process still running when its handle goes is ended and reaped.
  virtual ~ScriptProcess() = default;
  virtual int pid() const = 0;
  // The exit status once the process has ended (and was reaped): its exit code, or 128 plus
  // the signal that ended it. No value while it runs.
  virtual std::optional<int> poll() = 0;
  // Ends the process and everything it started in its process group, and reaps it.
  virtual int kill() = 0;
  // Asks the process and everything in its process group to end (SIGTERM); does not wait.
  virtual void terminate() = 0;
  // Waits at most `bound` for the process to end; its status once it has.
  virtual std::optional<int> waitForExit(std::chrono::milliseconds bound) = 0;
};

// How the host starts a program: behind this interface so that tests can watch it.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `program` with `argv` and `environment` ("NAME=value") in `workingDirectory`;
  // no shell is involved. Raises 75 with the system's reason when it cannot be started.
  virtual std::unique_ptr<ScriptProcess> start(const std::filesystem::path& program,
                                               const std::vector<std::string>& argv,
                                               const std::vector<std::string>& environment,
                                               const std::filesystem::path& workingDirectory) = 0;
};

// Starts programs with posix_spawn in a process group of their own, standard input from
// /dev/null, and no open file descriptor beyond the standard three.
class PosixSpawnLauncher final : public ProcessLauncher {
 public:
  std::unique_ptr<ScriptProcess> start(const std::filesystem::path& program,
                                       const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       const std::filesystem::path& workingDirectory) override;
};

inline constexpr double kDefaultScriptTimeLimitSeconds = 60;

class ScriptRunner {
 public:
  ScriptRunner(std::filesystem::path home, const Clock& clock, HostLog& log,
               std::unique_ptr<ProcessLauncher> launcher);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Starts the script `name` of the scripts folder with the name as its only argument and
  // SNAPWATCH_HOME set to the home folder. A name that is no plain entry of that folder is
  // refused and nothing runs. Gives true when the script was started.
  bool run(std::string_view name, double timeLimitSeconds);

  // Reaps the scripts that have ended and ends those over their time limit; gives how many
  // still run. The host calls it on every run and from its loop.
  size_t supervise();

  // Waits at most `bound` (real time) for every running script to end, reaping each; true
  // when none is left. For an orderly stop and for tests.
  bool waitForAll(std::chrono::milliseconds bound);

  // The host's stop: asks every running script to end (SIGTERM to its process group), waits at
  // most `bound` (real time), and kills those still running. Every script is reaped.
  void endAll(std::chrono::milliseconds bound);

  size_t running() const { return running_.size(); }

 private:
  struct Running {
    std::string name;
    Date started;
    double limitSeconds;
    std::unique_ptr<ScriptProcess> process;
  };
  void reportEnd(const Running& script, int status);

  std::filesystem::path home_;
  const Clock& clock_;
  HostLog& log_;
  std::unique_ptr<ProcessLauncher> launcher_;
  std::vector<Running> running_;
};

}  // namespace sw
