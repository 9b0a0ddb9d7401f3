/*
 * Runs the camera service as a child process of the host and keeps it running. start spawns it
 * with a fresh token file and the host's pid in its environment, and reads its output pipe line by
 * line into the log. ended reacts to the child's exit, restarting at once or after the RestartWait
 * delay. stop sends SIGTERM and then SIGKILL, each bounded by the end bound. connect makes the
 * host's one object connection, sharing a single attempt among callers. All of this lives in a
 * State held by shared_ptr; loop callbacks keep only weak references, so a callback that fires
 * after the owner is gone does nothing.
 */
#include "platform/host/camera_service_process.h"

#include <fcntl.h>
#include <kj/async-io.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "camera_service/service_link.h"
#include "common/automation_error.h"
#include "common/conversions.h"
#include "common/log.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/host/interrupt_ignored.h"
#include "platform/host/watched_process.h"
#include "platform/host/web/secrets.h"

extern char** environ;

namespace sw {
namespace {

// A line longer than this (a runaway library message) is cut into pieces.
constexpr size_t kLongestLine = 4096;
constexpr size_t kReadSize = 4096;
constexpr size_t kTokenBytes = 32;

// For a child that called exit(3) this gives "exit code 3"; one killed by SIGKILL gives "ended by
// signal 9".
std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// 5000 ms becomes the text of 5.0 from numberText followed by " s", for the stop warnings.
std::string seconds(std::chrono::milliseconds bound) {
  return numberText(static_cast<double>(bound.count()) / 1000.0) + " s";
}

}  // namespace

struct CameraServiceProcess::State : std::enable_shared_from_this<State> {
  State(broker::EventLoop& loop, const Clock& clock, CameraServiceSettings settings, Log log)
      : loop(loop),
        clock(clock),
        settings(std::move(settings)),
        log(std::move(log)),
        wait(this->settings.restart) {}

  broker::EventLoop& loop;
  const Clock& clock;
  CameraServiceSettings settings;
  Log log;
  RestartWait wait;
  broker::Timer restartTimer;
  std::optional<WatchedProcess> process;
  pid_t pid = 0;
  int starts = 0;
  // Bumped on each start; an exit or connect result carrying an older value belongs to a previous
  // process and is ignored.
  uint64_t generation = 0;  // which start an exit belongs to
  bool stopping = false;
  kj::Promise<void> reading = nullptr;  // the service's output
  std::string partial;                  // of a line not ended yet

  // The connection for the host's own calls, made on first use, and one being made.
  ObjectRef object;
  struct Connecting {
    bool done = false;
    ObjectRef object;
  };
  std::shared_ptr<Connecting> connecting;

  void line(std::string_view text) {
    const auto parsed = cameras::parseLogLine(text);
    if (log && !parsed.message.empty()) log(parsed.level, parsed.message);
  }

  // Each newline ends a line; characters past kLongestLine are dropped until the next newline, so
  // a line without an end cannot grow the buffer without bound.
  void take(std::string_view bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        line(partial);
        partial.clear();
      } else if (partial.size() < kLongestLine) {
        partial += c;
      }
    }
  }

  // Reads at least 1 and at most kReadSize bytes and chains itself until end of file. The stream
  // and buffer move into the continuation, so they live exactly as long as the pending read.
  kj::Promise<void> readMore(kj::Own<kj::AsyncInputStream> input) {
    auto buffer = kj::heapArray<char>(kReadSize);
    char* at = buffer.begin();
    return input->tryRead(at, 1, kReadSize)
        .then([this, input = kj::mv(input),
               buffer = kj::mv(buffer)](size_t n) mutable -> kj::Promise<void> {
          // A read of 0 means end of file, after the service's pipe ends have all closed; a last
          // line without a newline is still logged.
          if (n == 0) {
            if (!partial.empty()) line(std::exchange(partial, {}));
            return kj::READY_NOW;
          }
          take(std::string_view(buffer.begin(), n));
          return readMore(kj::mv(input));
        });
  }

  bool start() {
    if (stopping) return false;
    const auto tokenFile = cameras::serviceTokenFile(settings.home);
    try {
      // Each start writes a new token to the file the service is told to read, so a token from an
      // earlier start no longer matches.
      web::writeSecretFile(tokenFile, web::randomHex(kTokenBytes));
    } catch (const AutomationError& e) {
      log(kLogError, "The camera service cannot be started: " + e.description());
      return false;
    }
    int output[2];
    // O_CLOEXEC keeps both pipe ends out of other children; dup2 in the child does not copy the
    // flag, so stdout and stderr stay open there.
    if (::pipe2(output, O_CLOEXEC) != 0) {
      log(kLogError, std::string("The camera service cannot be started: ") + std::strerror(errno));
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    // The loop blocks the signals it watches; the program starts with none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // argv[0] is the program path itself; posix_spawn does no PATH search.
    std::vector<std::string> args{settings.program.string(), "--listen",
                                  cameras::serviceAddress(settings.home), "--token-file",
                                  tokenFile.string()};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    // The service ends with the host, however the host ends.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "SNAPWATCH_HOST_PID=", 19) != 0) env.emplace_back(*e);
    env.push_back("SNAPWATCH_HOST_PID=" + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    int error = 0;
    {
      InterruptIgnoredInChildren shield;
      // posix_spawn returns its error code instead of setting errno, hence strerror(error) below.
      error = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    if (error != 0) {
      ::close(output[0]);
      log(kLogError, "The camera service " + settings.program.string() +
                         " cannot be started: " + std::strerror(error));
      return false;
    }
    pid = child;
    ++starts;
    wait.started(clock.now());
    // The exit watch captures this start's generation, so a late exit of an earlier process cannot
    // clear the pid of the newer one.
    process = WatchedProcess::open(child);
    const uint64_t started = ++generation;
    std::weak_ptr<State> weak = shared_from_this();
    loop.watchChild(child, [weak, started](int status) {
      if (auto s = weak.lock()) s->ended(started, status);
    });
    reading = readMore(loop.asyncIo().lowLevelProvider->wrapInputFd(
                           output[0], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP))
                  .eagerlyEvaluate([](kj::Exception&&) {});
    return true;
  }

  void ended(uint64_t which, int status) {
    // An exit from a process replaced since then is ignored.
    if (which != generation) return;
    pid = 0;
    process.reset();
    // The connection and any attempt in progress belonged to the ended process; the next object()
    // call connects to the new one.
    object.reset();
    connecting.reset();
    if (stopping) return;
    // The wait gives the restart delay in seconds; 0 or less restarts at once, and for example 2.5
    // gives a 2500 ms timer.
    const double restartIn = wait.ended(clock.now());
    if (restartIn <= 0) {
      log(kLogWarning,
          "The camera service has ended (" + describeStatus(status) + "); starting it again");
      start();
      return;
    }
    log(kLogWarning, "The camera service has ended (" + describeStatus(status) + ") " +
                         std::to_string(wait.quickEnds()) +
                         " time(s) soon after its start; starting it again in " +
                         numberText(restartIn) + " s");
    std::weak_ptr<State> weak = shared_from_this();
    restartTimer.start(std::chrono::milliseconds(static_cast<int64_t>(restartIn * 1000)), [weak] {
      // The timer checks pid so a start made in the meantime, for example by start() directly, is
      // not doubled.
      if (auto s = weak.lock(); s && !s->stopping && s->pid == 0) s->start();
    });
  }

  void stop() {
    // Set first so that an exit seen while waiting below does not restart the service.
    stopping = true;
    restartTimer.stop();
    object.reset();
    connecting.reset();
    if (pid == 0) return;
    const auto gone = [this] { return pid == 0; };
    process->signal(SIGTERM);
    process->signal(SIGCONT);  // a stopped process keeps the signal until it goes on
    if (loop.runUntil(gone, settings.endBound)) return;
    log(kLogWarning,
        "The camera service did not end within " + seconds(settings.endBound) + "; killing it");
    // ended may have reset process while runUntil ran, so it is checked again before SIGKILL.
    if (process) process->signal(SIGKILL);
    if (!loop.runUntil(gone, settings.endBound))
      log(kLogError, "The camera service could not be ended");
  }

  // Runs the event loop until the connection is made or the call bound passes. On time-out the
  // attempt stays current, so later callers wait on the same attempt instead of starting another.
  ObjectRef connect() {
    if (object) return object;
    if (pid == 0 || stopping) return nullptr;
    // One connection is being made at a time; other callers wait for the same.
    if (!connecting) {
      auto attempt = std::make_shared<Connecting>();
      connecting = attempt;
      const std::string address = cameras::serviceAddress(settings.home);
      const auto tokenFile = cameras::serviceTokenFile(settings.home);
      std::weak_ptr<State> weak = shared_from_this();
      const uint64_t forStart = generation;
      // The connection is made inside a posted task so the waiting caller can keep running the
      // loop.
      loop.post([weak, attempt, address, tokenFile, forStart] {
        ObjectRef made;
        try {
          made = broker::createObjectAt(address, cameras::kCameraServiceProgId, tokenFile);
        } catch (const AutomationError&) {
          // Not listening yet, or gone: the next caller tries again.
        }
        attempt->done = true;
        attempt->object = made;
        auto s = weak.lock();
        // An attempt dropped by ended or stop, or replaced, does not touch the state; one finished
        // after a restart is kept only if the same process still runs.
        if (!s || s->connecting != attempt) return;
        s->connecting.reset();
        if (s->generation == forStart && s->pid != 0) s->object = made;
      });
    }
    auto attempt = connecting;
    loop.runUntil([&attempt] { return attempt->done; }, settings.callBound);
    return attempt->done ? attempt->object : nullptr;
  }
};

CameraServiceProcess::CameraServiceProcess(broker::EventLoop& loop, const Clock& clock,
                                           CameraServiceSettings settings, Log log)
    : state_(std::make_shared<State>(loop, clock, std::move(settings), std::move(log))) {}

CameraServiceProcess::~CameraServiceProcess() {
  stop();
}

bool CameraServiceProcess::start() {
  return state_->start();
}

void CameraServiceProcess::stop() {
  state_->stop();
}

pid_t CameraServiceProcess::pid() const {
  return state_->pid;
}

int CameraServiceProcess::starts() const {
  return state_->starts;
}

ObjectRef CameraServiceProcess::object() {
  return state_->connect();
}

}  // namespace sw
