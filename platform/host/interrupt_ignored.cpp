#include "platform/host/interrupt_ignored.h"

namespace sw {

InterruptIgnoredInChildren::InterruptIgnoredInChildren() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ::sigprocmask(SIG_BLOCK, &interrupt, &savedMask_);
  // Ignoring a signal discards it when it is pending: it is raised again at the end.
  sigset_t pending;
  ::sigpending(&pending);
  pendingBefore_ = sigismember(&pending, SIGINT) == 1;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &savedAction_);
}

InterruptIgnoredInChildren::~InterruptIgnoredInChildren() {
  ::sigaction(SIGINT, &savedAction_, nullptr);
  if (pendingBefore_) ::raise(SIGINT);
  ::sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
}

}  // namespace sw
