// snapwatch-host: the home-automation host the Snapwatch plug-in runs in. It keeps the devices,
// the log and the settings files in its home folder, starts the plug-in through the object
// broker, polls it, and offers a line console on standard input.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/broker/event_loop.h"
#include "platform/host/host_runtime.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = sw::parseHostArguments(args, std::getenv("SNAPWATCH_HOME"));
  if (!parsed.settings) {
    (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message;
    return parsed.exitCode;
  }
  sw::broker::EventLoop loop;
  sw::HostProgram program(loop, *parsed.settings, std::cout);
  return program.run();
}
