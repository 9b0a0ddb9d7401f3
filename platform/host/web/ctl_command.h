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

#include <iosfwd>
#include <string>
#include <vector>

namespace sw::web {

int runCtl(const std::vector<std::string>& args, const char* environmentHome, std::ostream& out,
           std::ostream& err);

std::string ctlUsage();

}  // namespace sw::web
