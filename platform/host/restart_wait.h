// How long the host waits before it starts again a plug-in whose process has ended: at once
// after an end that follows a long run, then, while it keeps ending soon after each start, a
// wait that doubles up to a ceiling, so that a plug-in that dies at every start is not started
// in a tight loop.
//
//   RestartWait wait;
//   wait.started(clock.now());
//   ...
//   const double seconds = wait.ended(clock.now());  // 0: start it again now
#pragma once

#include "common/variant.h"

namespace sw {

struct RestartWaitBounds {
  double first = 2.0;      // seconds, after the first of a run of quick ends
  double ceiling = 300.0;  // seconds, the longest wait
  double longRun = 60.0;   // seconds: a plug-in that ran this long is not dying at each start
};

class RestartWait {
 public:
  explicit RestartWait(RestartWaitBounds bounds = {}) : bounds_(bounds) {}

  // The plug-in was started at `now`.
  void started(Date now);
  // Its process was found ended at `now`: the seconds to wait before it is started again.
  double ended(Date now);
  // Ends in a row that each came soon after a start.
  int quickEnds() const { return quickEnds_; }

 private:
  RestartWaitBounds bounds_;
  Date startedAt_{};
  bool everStarted_ = false;
  int quickEnds_ = 0;
};

}  // namespace sw
