// The snapwatch-host program's own parts: its command line, the line console it reads on
// standard input, and the running host that drives the plug-in through the object broker.
//
//   auto options = parseHostArguments(argc, argv, std::getenv("SNAPWATCH_HOME"));
//   broker::EventLoop loop;
//   HostProgram program(loop, *options.settings, std::cout);
//   return program.run();
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sw {

namespace broker {
class EventLoop;
}

struct HostSettings {
  std::filesystem::path home;
  int32_t pollSeconds = 2;  // how often the host polls the plug-in's name
  bool operator==(const HostSettings&) const = default;
};

struct HostArguments {
  std::optional<HostSettings> settings;  // none: print `message` and end
  std::string message;                   // usage text or what was wrong
  int exitCode = 0;                      // for main() when there are no settings
};

// `snapwatch-host [--home DIR] [--poll-seconds N] [--help]`. The home defaults to
// `environmentHome` when it is set and not empty, else to ./run-home.
HostArguments parseHostArguments(const std::vector<std::string>& args, const char* environmentHome);

// One line typed on the console.
struct ConsoleCommand {
  enum class Kind {
    Empty,
    Help,
    Devices,
    Arm,
    Disarm,
    Motion,
    Picture,
    Status,
    Menu,
    Quit,
    Invalid
  };
  Kind kind = Kind::Empty;
  // Arm, Disarm: the zone name ("" for the main alarm); Motion: the sensor's location and name;
  // Picture: the camera ("" for the plug-in's choice); Menu: the menu text; Invalid: the reason.
  std::string text;
  int16_t count = 0;  // Picture: images to take, 0 for the configured count
  bool operator==(const ConsoleCommand&) const = default;
};

// Commands match without regard to case; the argument is the rest of the line, trimmed.
// `picture` takes an optional camera and an optional count after it: a camera whose name has
// spaces and ends in a number is written in double quotes ("Cam 2").
ConsoleCommand parseConsoleCommand(std::string_view line);

// The console's help text, one command a line.
std::string consoleHelp();

// The running host: home folders, server registration, the host object, the plug-in and the
// console. Runs on `loop`, which must outlive it.
class HostProgram {
 public:
  HostProgram(broker::EventLoop& loop, HostSettings settings, std::ostream& out);
  ~HostProgram();
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

  // Starts everything, serves until quit or SIGINT/SIGTERM, releases the plug-in and gives
  // the exit code.
  int run();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sw
