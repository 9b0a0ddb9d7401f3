/*
 * Runs the `token` command: it takes the home from --home, else from the environment, else
 * "run-home", requires --new, checks that the home is an existing directory and writes a new API
 * token through newApiToken. It returns 0 on success, 1 when the home is missing or the token
 * cannot be written, and 2 for a usage error.
 */
#include "platform/host/web/token_command.h"

#include <filesystem>
#include <ostream>

#include "common/automation_error.h"
#include "platform/host/web/secrets.h"

namespace sw::web {

int runToken(const std::vector<std::string>& args, const char* environmentHome, std::ostream& out,
             std::ostream& err) {
  std::string home = (environmentHome && *environmentHome) ? environmentHome : "run-home";
  bool renew = false;
  // Any argument other than --new or --home with a value, including a --home left without one,
  // clears renew, so the usage text is printed.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--home" && i + 1 < args.size() && !args[i + 1].empty()) {
      home = args[++i];
    } else if (args[i] == "--new") {
      renew = true;
    } else {
      renew = false;
      break;
    }
  }
  if (!renew) {
    err << "usage: snapwatch-host token --new [--home DIR]\n";
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(home, ec)) {
    err << "snapwatch-host token: there is no home at " << home
        << " (name the host's home with --home DIR or SNAPWATCH_HOME)\n";
    return 1;
  }
  try {
    newApiToken(SecretFiles(home).apiToken);
  } catch (const AutomationError& e) {
    err << "snapwatch-host token: " << e.description() << '\n';
    return 1;
  }
  out << "A new API token is in " << SecretFiles(home).apiToken.string()
      << "; the old one signs nobody in from now on.\n";
  return 0;
}

}  // namespace sw::web
