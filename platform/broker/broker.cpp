// The broker's state on a loop: its lifetime, the end of the servers it started, its log.
#include "platform/broker/broker.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "platform/broker/broker_impl.h"
#include "platform/broker/marshal.h"

namespace sw::broker {

namespace {

LogSink& logSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void setLogSink(LogSink sink) {
  logSink() = std::move(sink);
}

void log(std::string_view line) {
  if (logSink()) {
    logSink()(line);
    return;
  }
  std::cerr << "broker[" << getpid() << "]: " << line << std::endl;
}

namespace {

// How long the loop's end waits for the servers it started to exit before it kills them.
constexpr auto kExitBound = 5 * kj::SECONDS;

}  // namespace

LoggingErrorHandler loggingErrorHandler;

[[noreturn]] void cannotCreate(std::string_view progId, std::string_view reason) {
  log("cannot create " + std::string(progId) + ": " + std::string(reason));
  raiseError(kErrCantCreateObject);
}

Broker& brokerOf(EventLoop::Impl& loop) {
  if (!loop.broker) loop.broker = std::make_unique<Broker>(loop);
  return static_cast<Broker&>(*loop.broker);
}

Broker& currentBroker() {
  return brokerOf(EventLoop::current().impl());
}

Broker::~Broker() noexcept {
  // Proxies that outlive the loop fail their calls instead of touching a dead RPC system.
  for (auto& [hook, weak] : proxiesByHook)
    if (auto proxy = weak.lock()) proxy->detach();
  proxiesByHook.clear();
  remotes.clear();
  // Closing the sockets tells each server its client has gone; give them a bounded time to
  // exit, then make sure.
  for (auto it = servers.begin(); it != servers.end();)
    retire(it++);
  for (auto& server : retired) {
    server->factory = nullptr;
    server->close();
  }
  waitForExits(kExitBound);
  bool killed = false;
  for (auto& server : retired) {
    if (!server->exited && server->pid > 0) {
      log("server " + server->executable + " (pid " + std::to_string(server->pid) +
          ") did not exit; killing it");
      kill(server->pid, SIGKILL);
      killed = true;
    }
  }
  if (killed) waitForExits(kExitBound);
  retired.clear();
  tasks = nullptr;
}

void Broker::waitForExits(kj::Duration bound) {
  try {
    auto& clock = loop.realTimer();
    const kj::TimePoint deadline = clock.now() + bound;
    for (;;) {
      bool allExited = true;
      for (auto& server : retired)
        allExited = allExited && server->exited;
      if (allExited || clock.now() >= deadline) return;
      clock.afterDelay(1 * kj::MILLISECONDS).wait(loop.io.waitScope);
    }
  } catch (const kj::Exception& e) {
    log(std::string("while waiting for servers to exit: ") + e.getDescription().cStr());
  }
}

void Broker::checkIdleLater() {
  loop.notify();
  if (!endWhenIdle) return;
  endLater([this] {
    if (!madeAny || !exportsByHook.empty()) return;
    for (auto& w : made)
      if (!w.expired()) return;
    KJ_IF_MAYBE (f, idle) {
      (*f)->fulfill();
    }
  });
}

}  // namespace sw::broker
