/*
 * Parses a server's command line into Options and completes the address given to --listen with
 * loopback and the default port.
 */
#include "platform/broker/server_options.h"

#include "common/conversions.h"
#include "platform/broker/broker.h"

namespace sw::broker {

Options parseOptions(int argc, char** argv) {
  Options o;
  // A --listen or --token-file with no value after it counts as a bad argument, and only the last
  // bad argument is kept.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Registration switches are also accepted in their Windows spelling.
    if (equalsIgnoreCase(a, "--regserver") || equalsIgnoreCase(a, "/regserver") ||
        equalsIgnoreCase(a, "-regserver"))
      o.regserver = true;
    else if (equalsIgnoreCase(a, "--unregserver") || equalsIgnoreCase(a, "/unregserver") ||
             equalsIgnoreCase(a, "-unregserver"))
      o.unregserver = true;
    else if (a == "--listen" && i + 1 < argc)
      o.listen = argv[++i];
    else if (a == "--token-file" && i + 1 < argc)
      o.tokenFile = argv[++i];
    else
      o.bad = std::string(a);
  }
  return o;
}

std::string listenAddress(const std::string& given) {
  if (given.empty()) return "127.0.0.1:" + std::to_string(kDefaultPort);
  if (given.find_first_not_of("0123456789") == std::string::npos) return "127.0.0.1:" + given;
  const bool bracketed = given.front() == '[';
  const auto colon = given.rfind(':');
  const bool hasPort = bracketed ? given.find("]:") != std::string::npos
                                 : colon != std::string::npos && given.find(':') == colon;
  return hasPort ? given : given + ":" + std::to_string(kDefaultPort);
}

}  // namespace sw::broker
