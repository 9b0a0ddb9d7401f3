#include "platform/host/web/login_throttle.h"

#include <algorithm>
#include <cmath>

namespace sw::web {

LoginThrottle::LoginThrottle(const Clock& clock, ThrottleBounds bounds)
    : clock_(clock), bounds_(bounds) {}

double LoginThrottle::secondsSince(Date then) const {
  return (clock_.now().serial - then.serial) * 86400.0;
}

double LoginThrottle::secondsToWait(std::string_view client) {
  auto it = clients_.find(client);
  if (it == clients_.end()) return 0;
  if (secondsSince(it->second.last) >= bounds_.forget) {
    clients_.erase(it);
    return 0;
  }
  // Dates are days: a wait that has passed may leave a trace of rounding behind.
  const double wait = -secondsSince(it->second.allowedFrom);
  return wait > 1e-6 ? wait : 0.0;
}

void LoginThrottle::failed(std::string_view client) {
  auto it = clients_.find(client);
  if (it == clients_.end()) {
    if (clients_.size() >= bounds_.capacity) {
      std::erase_if(clients_, [this](const auto& e) {
        return secondsSince(e.second.last) >= bounds_.forget;
      });
      // Still full: the client waiting least long makes room.
      if (clients_.size() >= bounds_.capacity) {
        clients_.erase(std::min_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
          return a.second.allowedFrom < b.second.allowedFrom;
        }));
      }
    }
    it = clients_.emplace(std::string(client), Entry{}).first;
  }
  Entry& e = it->second;
  e.failures = std::min(e.failures + 1, 1000);
  e.last = clock_.now();
  // The failure that reaches the count is the first to cost a wait.
  const int beyond = e.failures - bounds_.freeFailures;
  double wait = 0;
  if (beyond >= 0)
    wait = std::min(bounds_.ceiling, bounds_.firstWait * std::pow(2.0, std::min(beyond, 30)));
  e.allowedFrom = addSeconds(e.last, wait);
}

void LoginThrottle::succeeded(std::string_view client) {
  if (auto it = clients_.find(client); it != clients_.end()) clients_.erase(it);
}

}  // namespace sw::web
