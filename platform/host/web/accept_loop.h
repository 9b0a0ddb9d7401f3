// Takes the connections of a listening socket for as long as it lives, whatever accept() says.
// A failed accept (no descriptor left, EMFILE or ENFILE; no memory) does not end the listening:
// the loop waits and tries again, 50 ms after the first failure and twice as long after each
// further one in a row, at most 2 s; a log line says that it cannot accept (at most one a
// minute, with the failures since the last), one more that it accepts again. The wait lets the
// connections that hold the descriptors end.
//
//   AcceptLoop accepting(*receiver, timer, [&](kj::Own<kj::AsyncIoStream> c) { serve(c); }, log);
#pragma once

#include <kj/async-io.h>
#include <kj/timer.h>

#include <functional>
#include <string>

namespace sw::web {

struct AcceptBackoff {
  kj::Duration first = 50 * kj::MILLISECONDS;
  kj::Duration longest = 2 * kj::SECONDS;
  kj::Duration logEvery = 60 * kj::SECONDS;  // the shortest time between two failure lines
};

class AcceptLoop {
 public:
  using OnConnection = std::function<void(kj::Own<kj::AsyncIoStream> connection)>;
  using Log = std::function<void(const std::string& message)>;

  // Starts accepting at once; `receiver` and `timer` must outlive the loop.
  AcceptLoop(kj::ConnectionReceiver& receiver, kj::Timer& timer, OnConnection onConnection, Log log,
             AcceptBackoff backoff = {});
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Failed accepts in a row now; 0 while accepting.
  int failures() const { return failures_; }

 private:
  kj::Promise<void> next();
  kj::Promise<void> retry(const kj::Exception& e);

  kj::ConnectionReceiver& receiver_;
  kj::Timer& timer_;
  OnConnection onConnection_;
  Log log_;
  AcceptBackoff backoff_;
  int failures_ = 0;
  kj::Maybe<kj::TimePoint> lastLine_;    // when a failure was last logged
  size_t unsaid_ = 0;                    // failures since that line
  bool saidFailing_ = false;             // a failure line waits for its "again"
  kj::Promise<void> running_ = nullptr;  // last: cancelled first
};

}  // namespace sw::web
