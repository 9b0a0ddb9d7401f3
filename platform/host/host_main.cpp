// snapwatch-host: the home-automation host the Snapwatch plug-in runs in. It keeps the devices,
// the log and the settings files in its home folder, starts the plug-in through the object
// broker, polls it, offers a line console on standard input and a web interface with an API.
//   snapwatch-host [options]          the host
//   snapwatch-host passwd [--home D]  a new admin password for the web interface
//   snapwatch-host ctl [--home D] ... the API from the command line
//   snapwatch-host token --new        a new API token in place of the one there
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/broker/event_loop.h"
#include "platform/host/host_runtime.h"
#include "platform/host/web/ctl_command.h"
#include "platform/host/web/passwd_command.h"
#include "platform/host/web/token_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* environmentHome = std::getenv("SNAPWATCH_HOME");
  if (!args.empty() && args[0] == "passwd") {
    return sw::web::runPasswd({args.begin() + 1, args.end()}, environmentHome, std::cin, std::cout,
                              std::cerr);
  }
  if (!args.empty() && args[0] == "token") {
    return sw::web::runToken({args.begin() + 1, args.end()}, environmentHome, std::cout, std::cerr);
  }
  if (!args.empty() && args[0] == "ctl") {
    return sw::web::runCtl({args.begin() + 1, args.end()}, environmentHome, std::cout, std::cerr);
  }
  const auto parsed = sw::parseHostArguments(args, environmentHome);
  if (!parsed.settings) {
    (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message;
    return parsed.exitCode;
  }
  sw::broker::EventLoop loop;
  sw::HostProgram program(loop, *parsed.settings, std::cout);
  return program.run();
}
