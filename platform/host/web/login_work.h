// The login's expensive part, checking a password against its argon2id hash, done away from the
// event loop and bounded in all: a wrong password costs the host a worker's time, never the
// loop's, and no number of clients makes more than a few checks wait at once. A check that finds
// the work full is not made; the login answers that the host is busy. The checks of browsers
// that have signed in before have places of their own, ahead of the others: a flood of guesses
// from elsewhere does not keep the admin's browser waiting.
//
//   auto work = threadLoginWork();  // on the loop's thread
//   if (!work->check(hash, password, [](bool matches) { ... on the loop ... })) answer 503;
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace sw::web {

struct LoginWorkBounds {
  size_t workers = 1;       // checks at once: each takes 64 MiB and a core for a moment
  size_t waiting = 8;       // checks that may wait for a worker
  size_t knownWaiting = 4;  // more places for the checks of known browsers, served first
};

class LoginWork {
 public:
  using Verify = std::function<bool(const std::string& hash, const std::string& password)>;
  using Done = std::function<void(bool matches)>;
  enum class From { Anyone, KnownBrowser };
  virtual ~LoginWork() = default;
  // Starts a check; `done` runs later on the loop's thread (or at once for inlineLoginWork()).
  // False, with nothing started, when the work is full.
  virtual bool check(std::string hash, std::string password, Done done,
                     From from = From::Anyone) = 0;
  // Checks started and not yet done.
  virtual size_t pending() const = 0;
};

// Checks on worker threads of their own; results come back on the thread that made it, which
// must run a KJ event loop. Waits for the checks under way when destroyed; those waiting are
// dropped.
std::unique_ptr<LoginWork> threadLoginWork(LoginWorkBounds bounds = {},
                                           LoginWork::Verify verify = {});
// Checks at once, on the caller's stack: for tests.
std::unique_ptr<LoginWork> inlineLoginWork(LoginWork::Verify verify = {});

}  // namespace sw::web
