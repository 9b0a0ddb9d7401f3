// `snapwatch-host passwd [--home DIR]`: sets a new admin password for the web interface. The
// password is read from the terminal without echo (twice), or as one line of standard input;
// only its argon2id hash is stored in the home, which must exist. The sessions signed in with
// the old password end (a running host notices the new hash).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sw::web {

int runPasswd(const std::vector<std::string>& args, const char* environmentHome, std::istream& in,
              std::ostream& out, std::ostream& err);

}  // namespace sw::web
