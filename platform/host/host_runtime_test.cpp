#include "platform/host/host_runtime.h"

#include <gtest/gtest.h>

namespace sw {
namespace {

using Kind = ConsoleCommand::Kind;

TEST(ConsoleCommand, Lines) {
  struct Case {
    const char* line;
    ConsoleCommand expected;
  };
  const Case cases[] = {
      // Nothing to do.
      {"", {Kind::Empty, "", 0}},
      {"   \t ", {Kind::Empty, "", 0}},
      // Bare commands, any case, surrounding blanks and a carriage return ignored.
      {"help", {Kind::Help, "", 0}},
      {"  DEVICES  ", {Kind::Devices, "", 0}},
      {"Status\r", {Kind::Status, "", 0}},
      {"quit", {Kind::Quit, "", 0}},
      {"exit", {Kind::Quit, "", 0}},
      // Alarms: the zone name keeps its inner spaces; none means the main alarm.
      {"arm", {Kind::Arm, "", 0}},
      {"arm   Back Garden ", {Kind::Arm, "Back Garden", 0}},
      {"disarm Main Alarm", {Kind::Disarm, "Main Alarm", 0}},
      // Motion: the sensor's location and name as typed.
      {"motion Yard Porch Sensor", {Kind::Motion, "Yard Porch Sensor", 0}},
      // Pictures: camera and count.
      {"picture", {Kind::Picture, "", 0}},
      {"picture Yard Porch", {Kind::Picture, "Yard Porch", 0}},
      {"picture Yard Porch 3", {Kind::Picture, "Yard Porch", 3}},
      {"picture 4", {Kind::Picture, "", 4}},
      {"picture Porch2", {Kind::Picture, "Porch2", 0}},
      {"picture \"Cam 2\"", {Kind::Picture, "Cam 2", 0}},
      {"picture \"Cam 2\" 5", {Kind::Picture, "Cam 2", 5}},
      {"picture Cam 32767", {Kind::Picture, "Cam", 32767}},
      // Menus: the text as typed; none lists them.
      {"menu Snapwatch CapConfig", {Kind::Menu, "Snapwatch CapConfig", 0}},
      {"menu", {Kind::Menu, "", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseConsoleCommand(c.line), c.expected) << c.line;
  }
}

TEST(ConsoleCommand, MalformedLinesAreInvalid) {
  const char* lines[] = {
      "frobnicate",           // unknown
      "devices now",          // takes no argument
      "quit please",          // takes no argument
      "motion",               // needs a sensor
      "picture Cam 32768",    // count over an Integer
      "picture \"Cam 2\" x",  // count not a number
      "picture \"Cam 2",      // quote not closed
  };
  for (const char* line : lines) {
    EXPECT_EQ(parseConsoleCommand(line).kind, Kind::Invalid) << line;
  }
}

TEST(HostArguments, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* environmentHome;
    std::optional<HostSettings> expected;
    int exitCode;
  };
  const Case cases[] = {
      {{}, nullptr, HostSettings{"run-home", 2}, 0},
      {{}, "", HostSettings{"run-home", 2}, 0},
      {{}, "/srv/sw", HostSettings{"/srv/sw", 2}, 0},
      {{"--home", "/tmp/h"}, "/srv/sw", HostSettings{"/tmp/h", 2}, 0},
      {{"--poll-seconds", "1", "--home", "h"}, nullptr, HostSettings{"h", 1}, 0},
      {{"--help"}, nullptr, std::nullopt, 0},
      {{"--home"}, nullptr, std::nullopt, 2},
      {{"--home", ""}, nullptr, std::nullopt, 2},
      {{"--poll-seconds", "0"}, nullptr, std::nullopt, 2},
      {{"--poll-seconds", "2x"}, nullptr, std::nullopt, 2},
      {{"--poll-seconds", "3601"}, nullptr, std::nullopt, 2},
      {{"--verbose"}, nullptr, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    const auto parsed = parseHostArguments(c.args, c.environmentHome);
    EXPECT_EQ(parsed.settings, c.expected) << ::testing::PrintToString(c.args);
    if (!c.expected) {
      EXPECT_EQ(parsed.exitCode, c.exitCode) << ::testing::PrintToString(c.args);
      EXPECT_NE(parsed.message.find("usage: snapwatch-host"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace sw
