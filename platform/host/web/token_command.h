// `snapwatch-host token --new [--home DIR]`: replaces the API token of the home
// (data/api-token, mode 0600) with a new random one. The running host takes it at once: the old
// token signs nobody in from then on, and the streams opened with it end. `ctl` reads the new one
// from the file.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sw::web {

int runToken(const std::vector<std::string>& args, const char* environmentHome, std::ostream& out,
             std::ostream& err);

}  // namespace sw::web
