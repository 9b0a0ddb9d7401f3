// Internal: the command line of a server executable (serveClasses()).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sw::broker {

struct Options {
  bool regserver = false, unregserver = false;
  std::optional<std::string> listen;
  std::filesystem::path tokenFile;
  std::string bad;
};

Options parseOptions(int argc, char** argv);

// "host:port", "port" or "host"; loopback and the default port fill what is missing.
std::string listenAddress(const std::string& given);

}  // namespace sw::broker
