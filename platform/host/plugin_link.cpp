#include "platform/host/plugin_link.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/automation_error.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/host/interrupt_ignored.h"

namespace sw {
namespace {

constexpr const char* kSource = "Snapwatch host";

constexpr auto kNoBound = std::chrono::milliseconds::max();

}  // namespace

// One call into the plug-in, on its own fiber; shared with the caller, who may stop waiting.
struct PluginLink::Pending {
  bool done = false;
  std::optional<Variant> result;
  std::optional<AutomationError> error;
};

PluginLink::PluginLink(broker::EventLoop& loop, std::string progId, PluginBounds bounds, Log log)
    : loop_(loop), progId_(std::move(progId)), bounds_(bounds), log_(std::move(log)) {}

PluginLink::~PluginLink() = default;

bool PluginLink::ended() const {
  return object_ && process_ && process_->ended();
}

pid_t PluginLink::processId() const {
  return object_ && process_ && !process_->ended() ? process_->pid() : 0;
}

std::string PluginLink::seconds(std::chrono::milliseconds bound) const {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(bound.count()) / 1000.0);
  return text;
}

bool PluginLink::waitWithin(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  if (done()) return true;
  auto over = std::make_shared<bool>(false);
  broker::Timer timer;
  timer.start(bound, [over] { *over = true; });
  loop_.runUntil([&] { return done() || *over; }, kNoBound);
  return done();
}

std::shared_ptr<PluginLink::Pending> PluginLink::post(std::string_view member, Args args) {
  auto pending = std::make_shared<Pending>();
  ++*inFlight_;
  // Nothing of the link is captured: a call may outlive the wait of its caller.
  loop_.post([pending, inFlight = inFlight_, object = object_, member = std::string(member),
              args = std::move(args)]() mutable {
    try {
      pending->result = callMethod(object, member, std::move(args));
    } catch (...) {
      pending->error = currentError();
    }
    object = nullptr;
    pending->done = true;
    --*inFlight;
  });
  return pending;
}

std::string PluginLink::start(const ObjectRef& callback) {
  if (stopped_) raiseError(kErrCantCreateObject, "The host is stopping", kSource);
  if (process_ && !process_->ended()) {
    log_("Ending the plug-in's process " + std::to_string(process_->pid()) +
         " before it is started again");
    process_->signal(SIGKILL);
  }
  object_ = nullptr;
  process_.reset();
  {
    InterruptIgnoredInChildren shield;
    object_ = broker::createObject(progId_);
  }
  if (stopped_) {
    // The stop came while the plug-in was being made: it ends with its release.
    object_ = nullptr;
    raiseError(kErrCantCreateObject, "The host is stopping", kSource);
  }
  process_ = WatchedProcess::open(broker::serverProcessId(progId_));
  try {
    call("RegisterCallback", {callback});
    return call("InitIO", {int32_t{0}}).toText();
  } catch (...) {
    object_ = nullptr;
    throw;
  }
}

Variant PluginLink::call(std::string_view member, Args args, Wait wait) {
  if (!object_) raiseError(kErrServerUnavailable, "The plug-in is not running", kSource);
  // The process the call goes to: a restart meanwhile must not end the new one.
  const pid_t pid = processId();
  auto pending = post(member, std::move(args));
  const auto done = [&pending] { return pending->done; };
  if (wait == Wait::ForAPerson) {
    loop_.runUntil(done, kNoBound);
  } else if (!waitWithin(done, bounds_.call)) {
    const std::string what =
        "The plug-in did not answer " + std::string(member) + " within " + seconds(bounds_.call);
    std::vector<WatchedProcess> started;
    // A handle of its own: the link may start a new plug-in while this call waits on.
    std::optional<WatchedProcess> killed;
    if (pid != 0 && processId() == pid) {
      log_(what + "; ending its process " + std::to_string(pid));
      started = descendantsOf(pid);
      killed = WatchedProcess::open(pid);
      process_->signal(SIGKILL);
    }
    // The dropped connection fails the call.
    waitWithin([&] { return pending->done && (!killed || killed->ended()); }, bounds_.end);
    // The servers it started lose their client and end by themselves; those that do not are
    // ended here.
    endProcesses(started, Start::WaitFirst);
    raiseError(kErrServerUnavailable, killed ? what + "; its process was ended" : what, kSource);
  }
  if (pending->error) throw *pending->error;
  return *pending->result;
}

void PluginLink::endProcesses(std::vector<WatchedProcess>& processes, Start start) {
  const auto allEnded = [&processes] {
    return std::all_of(processes.begin(), processes.end(),
                       [](const WatchedProcess& p) { return p.ended(); });
  };
  const auto each = [&processes](const std::function<void(const WatchedProcess&)>& fn) {
    for (const auto& p : processes)
      if (!p.ended()) fn(p);
  };
  if (start == Start::WaitFirst && waitWithin(allEnded, bounds_.end)) return;
  each([this](const WatchedProcess& p) {
    log_("Asking process " + std::to_string(p.pid()) + " to end (SIGTERM)");
    p.signal(SIGTERM);
    // A stopped process keeps the signal pending until it is let go on.
    p.signal(SIGCONT);
  });
  if (waitWithin(allEnded, bounds_.end)) return;
  each([this](const WatchedProcess& p) {
    log_("Process " + std::to_string(p.pid()) + " did not end within " + seconds(bounds_.end) +
         "; killing it");
    p.signal(SIGKILL);
  });
  if (waitWithin(allEnded, bounds_.end)) return;
  each([this](const WatchedProcess& p) {
    log_("Process " + std::to_string(p.pid()) + " could not be ended");
  });
}

void PluginLink::stop() {
  stopped_ = true;
  bool answered = true;
  if (object_ && !ended()) {
    auto pending = post("ShutdownIO", {});
    if (!waitWithin([&pending] { return pending->done; }, bounds_.end)) {
      answered = false;
      log_("The plug-in did not answer ShutdownIO within " + seconds(bounds_.end));
    } else if (pending->error) {
      log_("The plug-in's ShutdownIO failed: error " + std::to_string(pending->error->number()) +
           " " + pending->error->description());
    }
  }
  std::vector<WatchedProcess> plugin, started;
  if (process_) {
    started = descendantsOf(process_->pid());
    plugin.push_back(std::move(*process_));
    process_.reset();
  }
  if (object_) {
    object_ = nullptr;
    log_("Plug-in released");
  }
  // The plug-in ends with its last object; one that did not answer is asked at once. The
  // servers it started end when it has gone.
  endProcesses(plugin, answered ? Start::WaitFirst : Start::AskAtOnce);
  endProcesses(started, Start::WaitFirst);
  if (!waitWithin([this] { return *inFlight_ == 0; }, bounds_.end)) {
    log_(std::to_string(*inFlight_) + " call(s) into the plug-in did not end");
  }
}

}  // namespace sw
