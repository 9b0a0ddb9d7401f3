#include "platform/host/restart_wait.h"

#include <algorithm>
#include <cmath>

namespace sw {

void RestartWait::started(Date now) {
  startedAt_ = now;
  everStarted_ = true;
}

double RestartWait::ended(Date now) {
  const double ranSeconds = (now.serial - startedAt_.serial) * 86400.0;
  if (!everStarted_ || ranSeconds >= bounds_.longRun) {
    quickEnds_ = 0;
    return 0;
  }
  ++quickEnds_;
  // 2, 4, 8 ... seconds; the exponent is held so that the power cannot overflow.
  const double wait = bounds_.first * std::pow(2.0, std::min(quickEnds_ - 1, 30));
  return std::min(wait, bounds_.ceiling);
}

}  // namespace sw
