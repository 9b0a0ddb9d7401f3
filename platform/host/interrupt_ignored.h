// Ctrl-C at a terminal signals the terminal's whole foreground process group, which the
// processes the host starts (the plug-in and its servers, the camera service) share with it.
// They are started with SIGINT ignored, a disposition a new program keeps, so that only the host
// acts on it and ends them in order. SIGINT is blocked meanwhile: one that comes now waits for
// the host's own handler.
//
//   {
//     InterruptIgnoredInChildren shield;
//     posix_spawn(...);  // or the broker's creation of a server
//   }
#pragma once

#include <signal.h>

namespace sw {

class InterruptIgnoredInChildren {
 public:
  InterruptIgnoredInChildren();
  ~InterruptIgnoredInChildren();
  InterruptIgnoredInChildren(const InterruptIgnoredInChildren&) = delete;
  InterruptIgnoredInChildren& operator=(const InterruptIgnoredInChildren&) = delete;

 private:
  sigset_t savedMask_;
  struct sigaction savedAction_ {};
  bool pendingBefore_ = false;
};

}  // namespace sw
