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

#include "platform/host/console.h"
#include "platform/host/plugin_link.h"
#include "platform/host/web/web_server.h"

namespace sw {

namespace broker {
class EventLoop;
}

struct HostSettings {
  std::filesystem::path home;
  int32_t pollSeconds = 2;  // how often the host polls the plug-in's name
  PluginBounds bounds;      // of the calls into the plug-in and of the stop's steps
  web::WebSettings web;     // the web interface and the API
  bool demoHome = false;    // a home without devices gets the demo cameras and zones
  bool operator==(const HostSettings&) const = default;
};

struct HostArguments {
  std::optional<HostSettings> settings;  // none: print `message` and end
  std::string message;                   // usage text or what was wrong
  int exitCode = 0;                      // for main() when there are no settings
};

// `snapwatch-host [--home DIR] [--poll-seconds N] [--call-seconds N] [--end-seconds N]
// [--http ADDR:PORT|off] [--http-allow-remote] [--web-root DIR] [--demo-home] [--help]`.
// The home defaults to `environmentHome` when it is set and not empty, else to ./run-home.
HostArguments parseHostArguments(const std::vector<std::string>& args, const char* environmentHome);

// The running host: home folders, server registration, the host object, the plug-in and the
// console. Runs on `loop`, which must outlive it.
class HostProgram {
 public:
  HostProgram(broker::EventLoop& loop, HostSettings settings, std::ostream& out);
  ~HostProgram();
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

  // Starts everything and serves until quit, SIGINT or SIGTERM. Then stops: starts nothing
  // new, calls the plug-in's ShutdownIO within a bound, releases the plug-in, ends every
  // process the host started (asked with SIGTERM, forced with SIGKILL after a bound) and gives
  // 0. Gives 1 when the home cannot be used.
  int run();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sw
