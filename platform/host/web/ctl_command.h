// `snapwatch-host ctl ...`: the host's API from the command line. The address and the token come
// from the home (`--home DIR`, else $SNAPWATCH_HOME, else ./run-home), as the running host wrote
// them. Exit status 0 on success, 1 on a failure (the error on standard error), 2 on a wrong
// command line.
//
//   snapwatch-host ctl devices
//   snapwatch-host ctl motion Outside Porch Motion
//   snapwatch-host ctl picture "Outside Porch Cam" 2 --wait
//   snapwatch-host ctl log -f
//   snapwatch-host ctl call CaptureStatus
//   snapwatch-host ctl status
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

namespace sw::web {

// How long `ctl` waits: nothing it does waits for good on a host that does not answer.
struct CtlBounds {
  // For the host to show that it is the running host of the home (before the token is sent).
  std::chrono::milliseconds identity = std::chrono::seconds(10);
  // For an API call's whole answer; `picture --wait` adds the set's own bound.
  std::chrono::milliseconds call = std::chrono::seconds(60);
  // For `log -f`: the host sends something every 15 s, so a longer silence means it is gone.
  std::chrono::milliseconds silence = std::chrono::seconds(60);
};

// Before it sends the token, `ctl` asks the address in data/web-address to prove that it holds
// the home's token (GET /api/identity, see identityProof): an address left behind by a host that
// was killed, and taken since by another program, gets no token.
int runCtl(const std::vector<std::string>& args, const char* environmentHome, std::ostream& out,
           std::ostream& err, CtlBounds bounds = {});

std::string ctlUsage();

}  // namespace sw::web
