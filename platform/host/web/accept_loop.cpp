/*
 * Runs one chain of promises that accepts a connection, hands it to onConnection_ and asks for the
 * next, and turns a failed accept into a timed wait followed by a fresh try. next() and retry()
 * call each other through promise continuations, so the chain does not end by itself; running_
 * holds it. failures_, unsaid_, lastLine_ and saidFailing_ are shared by both to size the waits
 * and to thin out the log lines.
 */
#include "platform/host/web/accept_loop.h"

#include <algorithm>

namespace sw::web {

AcceptLoop::AcceptLoop(kj::ConnectionReceiver& receiver, kj::Timer& timer,
                       OnConnection onConnection, Log log, AcceptBackoff backoff)
    : receiver_(receiver),
      timer_(timer),
      onConnection_(std::move(onConnection)),
      log_(std::move(log)),
      backoff_(backoff) {
  // eagerlyEvaluate starts the chain now rather than when someone waits on it; running_ is
  // declared last, so it is destroyed first, before the members its callbacks use.
  running_ = next().eagerlyEvaluate([this](kj::Exception&& e) {
    // Not reached: every failure is retried. Said, should it ever be.
    if (log_) log_(std::string("The web server stopped listening: ") + e.getDescription().cStr());
  });
}

// evalNow turns an exception thrown inside accept() into a rejected promise, so the error branch
// below sees it.
kj::Promise<void> AcceptLoop::next() {
  // accept() may fail at once (EMFILE from the call itself) or later: both are retried.
  return kj::evalNow([this] { return receiver_.accept(); })
      .then(
          [this](kj::Own<kj::AsyncIoStream> connection) -> kj::Promise<void> {
            if (saidFailing_ && log_) log_("The web server accepts connections again");
            // Resetting failures_ makes the next failure wait `first` again.
            saidFailing_ = false;
            failures_ = 0;
            onConnection_(kj::mv(connection));
            return next();
          },
          [this](kj::Exception&& e) { return retry(e); });
}

kj::Promise<void> AcceptLoop::retry(const kj::Exception& e) {
  ++unsaid_;
  const kj::TimePoint now = timer_.now();
  bool due = true;
  KJ_IF_MAYBE (last, lastLine_) {
    // A line is due on the first failure ever, or once logEvery has passed since the last line.
    due = now - *last >= backoff_.logEvery;
  }
  if (due && log_) {
    log_(std::string("The web server cannot accept a connection (") + e.getDescription().cStr() +
         "); it tries again" +
         (unsaid_ > 1 ? " (" + std::to_string(unsaid_) + " failures since the last such line)"
                      : std::string()));
    lastLine_ = now;
    unsaid_ = 0;
    saidFailing_ = true;
  }
  kj::Duration wait = backoff_.first;
  // The wait doubles once per earlier failure in a row: with the defaults, 50, 100, 200 ms, and
  // 50·2^6 = 3200 ms is cut to 2 s; the cap of 30 keeps the doubling from overflowing.
  for (int i = 0; i < std::min(failures_, 30) && wait < backoff_.longest; ++i)
    wait = wait * 2;
  wait = std::min(wait, backoff_.longest);
  // Counted after the wait is sized, so the first failure waits exactly `first`.
  ++failures_;
  return timer_.afterDelay(wait).then([this] { return next(); });
}

}  // namespace sw::web
