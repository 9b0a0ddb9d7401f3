// Failed logins slow down per client: after `freeFailures` wrong passwords the client waits
// before its next try is looked at, 1 s after the 5th, then twice as long after each further
// failure, up to a ceiling. A good password ends the wait.
//
//   if (double wait = throttle.secondsToWait(client); wait > 0) return 429 with Retry-After;
//   passwordMatches(...) ? throttle.succeeded(client) : throttle.failed(client);
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "common/automation_date.h"

namespace sw::web {

struct ThrottleBounds {
  int freeFailures = 5;     // failures before the first wait
  double firstWait = 1.0;   // seconds after the last of them
  double ceiling = 900.0;   // seconds, the longest wait
  double forget = 3600.0;   // seconds without a try after which a client starts anew
  size_t capacity = 10000;  // clients remembered at once
};

class LoginThrottle {
 public:
  LoginThrottle(const Clock& clock, ThrottleBounds bounds = {});

  // Seconds until `client` may try again; 0 when it may now.
  double secondsToWait(std::string_view client);
  void failed(std::string_view client);
  void succeeded(std::string_view client);

 private:
  struct Entry {
    int failures = 0;
    Date last{};
    Date allowedFrom{};
  };
  double secondsSince(Date then) const;
  const Clock& clock_;
  ThrottleBounds bounds_;
  std::map<std::string, Entry, std::less<>> clients_;
};

}  // namespace sw::web
