/*
 * Starts scripts from the home's scripts folder as child processes and keeps each one until it has
 * been reaped. PosixSpawnLauncher spawns the program in a process group of its own with default
 * signal handling and returns a SpawnedProcess, which stores the exit status once waitpid has
 * collected it. ScriptRunner::run checks the name, builds the environment and records the handle
 * in running_. supervise, waitForAll and endAll then drop an entry only after its process has
 * ended or been killed. A SpawnedProcess that is destroyed while its process still runs kills and
 * reaps it, so erasing an entry leaves no zombie.
 */
#include "platform/host/script_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/automation_error.h"
#include "common/conversions.h"
#include "platform/host/host_home.h"
#include "platform/host/host_log.h"

extern char** environ;

namespace sw {
namespace {

// Folds a wait status into one number: exit code 3 gives 3, death by SIGTERM (15) gives 143, and
// anything else gives -1. reportEnd reads values above 128 back as signals.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

class SpawnedProcess final : public ScriptProcess {
 public:
  // If pidfd_open fails, pidfd_ is -1 and waitForExit can only check once, without sleeping.
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {
    // A descriptor that becomes readable when the process ends: lets a bounded wait sleep on
    // the kernel instead of polling.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~SpawnedProcess() override {
    // This is what lets ScriptRunner erase or clear entries without leaving a running or unreaped
    // child.
    if (!status_) kill();
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  int pid() const override { return pid_; }

  // Once a status is stored, no further waitpid is made: after reaping, the pid may already belong
  // to an unrelated process.
  std::optional<int> poll() override {
    if (status_) return status_;
    int ws = 0;
    pid_t r = ::waitpid(pid_, &ws, WNOHANG);
    if (r == pid_) status_ = statusOf(ws);
    // Someone else reaped it (SIGCHLD ignored by the program): it has ended, status unknown.
    else if (r < 0 && errno == ECHILD)
      status_ = -1;
    return status_;
  }

  int kill() override {
    // A process that has already been reaped is not signalled, because its pid could by now name
    // another process.
    if (poll()) return *status_;
    ::kill(-pid_, SIGKILL);  // the whole process group: what the script started goes too
    ::kill(pid_, SIGKILL);
    int ws = 0;
    pid_t r;
    // Blocks until the child is collected and retries on EINTR. Any other failure stores -1.
    do
      r = ::waitpid(pid_, &ws, 0);
    while (r < 0 && errno == EINTR);
    status_ = r == pid_ ? statusOf(ws) : -1;
    return *status_;
  }

  void terminate() override {
    // The process group id equals the pid, because start sets pgroup 0. The status is collected
    // later by poll or waitForExit.
    if (!poll()) ::kill(-pid_, SIGTERM);
  }

  std::optional<int> waitForExit(std::chrono::milliseconds bound) override {
    // Without a pidfd it cannot sleep, so it reports what a single waitpid found.
    if (poll() || pidfd_ < 0) return status_;
    pollfd p{pidfd_, POLLIN, 0};
    int timeout = static_cast<int>(bound.count());
    while (::poll(&p, 1, timeout) < 0 && errno == EINTR) {
    }
    // A readable pidfd does not reap the child; this poll does, and it gives no value if the wait
    // timed out.
    return poll();
  }

 private:
  pid_t pid_;
  int pidfd_ = -1;
  // Set once and never cleared; -1 when the status could not be learned.
  std::optional<int> status_;
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// `error` is the number that the posix_spawn functions return, not errno.
[[noreturn]] void spawnFailed(const std::filesystem::path& program, int error) {
  raiseError(kErrPathFileAccess, "Cannot start " + program.string() + ": " + std::strerror(error));
}

}  // namespace

std::unique_ptr<ScriptProcess> PosixSpawnLauncher::start(
    const std::filesystem::path& program, const std::vector<std::string>& argv,
    const std::vector<std::string>& environment, const std::filesystem::path& workingDirectory) {
  SpawnSetup s;
  sigset_t mask;
  // An empty mask, so the child starts with no signal blocked, whatever the calling thread blocks.
  sigemptyset(&mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Reset to default in the child, so that a signal the host ignores (such as SIGPIPE or SIGCHLD)
  // is not still ignored in the script after exec.
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  int rc = posix_spawnattr_setflags(
      &s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes a new group whose id is the child's pid, which is what kill(-pid_) and terminate
  // address.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  // A script that reads input sees end of file at once instead of the host's input.
  if (rc == 0)
    rc = posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&s.actions, workingDirectory.c_str());
  // Keeps the host's own open descriptors, everything above stderr, out of the script.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
  // The first call that fails skips the rest, and its error number is reported.
  if (rc != 0) spawnFailed(program, rc);

  // The pointers borrow from `argv` and `environment`, which outlive the posix_spawn call.
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : environment)
    env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, args.data(), env.data());
  // A file that cannot be executed, such as one without execute permission, also fails here.
  if (rc != 0) spawnFailed(program, rc);
  return std::make_unique<SpawnedProcess>(pid);
}

ScriptRunner::ScriptRunner(std::filesystem::path home, const Clock& clock, HostLog& log,
                           std::unique_ptr<ProcessLauncher> launcher)
    : home_(std::move(home)), clock_(clock), log_(log), launcher_(std::move(launcher)) {}

ScriptRunner::~ScriptRunner() = default;  // each handle ends and reaps its process

bool ScriptRunner::run(std::string_view name, double timeLimitSeconds) {
  // Reaps and logs the scripts that have already ended before a new one is added.
  supervise();
  HostHome home(home_);
  auto program = HostHome::entryOf(home.scripts(), name);
  if (!program) {
    log_.write("Host Warning", "Run refused the script name \"" + std::string(name) +
                                   "\": only programs of the scripts folder " +
                                   home.scripts().string() + " can be run");
    return false;
  }
  std::error_code ec;
  // An error counts as "not a regular file", so a folder or a missing name is refused here.
  if (!std::filesystem::is_regular_file(*program, ec)) {
    log_.write("Host Warning",
               "Run found no script \"" + std::string(name) + "\" in " + home.scripts().string());
    return false;
  }

  // Copies the host's environment without any existing SNAPWATCH_HOME, so the script sees exactly
  // one, pointing at this home.
  std::vector<std::string> environment;
  const std::string homeVariable = "SNAPWATCH_HOME=";
  for (char** e = environ; e && *e; ++e)
    if (std::string_view(*e).substr(0, homeVariable.size()) != homeVariable)
      environment.emplace_back(*e);
  environment.push_back(homeVariable + home.appPath());

  std::unique_ptr<ScriptProcess> process;
  try {
    // The working directory is the scripts folder, so a path such as ../data resolves inside the
    // home.
    process = launcher_->start(*program, {std::string(name)}, environment, home.scripts());
  } catch (const AutomationError& e) {
    log_.write("Host Error",
               "Run could not start \"" + std::string(name) + "\": " + e.description());
    return false;
  }
  // A zero or negative limit becomes the default of 60 seconds.
  if (timeLimitSeconds <= 0) timeLimitSeconds = kDefaultScriptTimeLimitSeconds;
  log_.write("Host Info", "Started script \"" + std::string(name) + "\" (process " +
                              std::to_string(process->pid()) + ")");
  // The start time is taken from the host's clock, so the limit follows that clock and not real
  // time.
  running_.push_back({std::string(name), clock_.now(), timeLimitSeconds, std::move(process)});
  return true;
}

void ScriptRunner::reportEnd(const Running& script, int status) {
  std::string text = "Script \"" + script.name + "\" ended";
  // For example, 143 is logged as "by signal 15", and -1 only as "ended". Any nonzero status is
  // logged as a warning.
  if (status > 128)
    text += " by signal " + std::to_string(status - 128);
  else if (status >= 0)
    text += " with exit code " + std::to_string(status);
  log_.write(status == 0 ? "Host Info" : "Host Warning", text);
}

size_t ScriptRunner::supervise() {
  Date now = clock_.now();
  std::erase_if(running_, [&](Running& script) {
    if (auto status = script.process->poll()) {
      reportEnd(script, *status);
      return true;
    }
    // Dates are doubles: compare whole milliseconds so that exactly the limit counts as over.
    if (std::round(secondsBetween(script.started, now) * 1000) >= script.limitSeconds * 1000) {
      // kill reaps the process before its entry is erased.
      script.process->kill();
      log_.write("Host Warning", "Script \"" + script.name + "\" ran longer than " +
                                     numberText(script.limitSeconds) + " seconds and was stopped");
      return true;
    }
    return false;
  });
  return running_.size();
}

bool ScriptRunner::waitForAll(std::chrono::milliseconds bound) {
  // All scripts share one deadline. Once it has passed, each remaining script gets a bound of 0,
  // which is a single check.
  auto deadline = std::chrono::steady_clock::now() + bound;
  std::erase_if(running_, [&](Running& script) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped because `left` turns negative once the deadline has passed.
    auto status = script.process->waitForExit(std::max(left, std::chrono::milliseconds(0)));
    if (status) reportEnd(script, *status);
    return status.has_value();
  });
  return running_.empty();
}

void ScriptRunner::endAll(std::chrono::milliseconds bound) {
  // All are signalled first, so they end side by side within the one bound.
  for (auto& script : running_)
    script.process->terminate();
  if (waitForAll(bound)) return;
  for (auto& script : running_) {
    script.process->kill();
    log_.write("Host Warning", "Script \"" + script.name + "\" did not end within " +
                                   numberText(static_cast<double>(bound.count()) / 1000) +
                                   " seconds of the host's stop and was killed");
  }
  // Every handle now holds a status, so destroying it sends no further signal.
  running_.clear();
}

}  // namespace sw
