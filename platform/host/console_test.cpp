#include "platform/host/console.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace sw {

void PrintTo(const ConsoleLines::Line& line, std::ostream* out) {
  *out << (line.tooLong ? "too long" : ::testing::PrintToString(line.text));
}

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
      {"picture Cam 100", {Kind::Picture, "Cam", 100}},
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
      "picture Cam 101",      // more than one request may ask for
      "picture Cam 32767",    // (the plug-in's own limit: hours of the camera)
      "picture Cam 32768",    // count over an Integer
      "picture \"Cam 2\" x",  // count not a number
      "picture \"Cam 2",      // quote not closed
  };
  for (const char* line : lines) {
    EXPECT_EQ(parseConsoleCommand(line).kind, Kind::Invalid) << line;
  }
}

TEST(DeviceListing, EachDeviceIsOneLineWhateverItsName) {
  DeviceRecord plain;
  plain.hc = "A";
  plain.dc = "1";
  plain.location = "Outside";
  plain.name = "Porch Cam";
  plain.devTypeString = "Camera";
  DeviceRecord odd = plain;
  odd.dc = "2";
  odd.name = "Porch\nC1    Fake Device\x1b[2J";  // a line end and a terminal's escape
  const std::string listing = deviceListing({plain, odd});
  std::vector<std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << listing;  // header, two devices, their number
  EXPECT_EQ(lines[1].rfind("A1", 0), 0u);
  EXPECT_NE(lines[1].find("Outside Porch Cam"), std::string::npos);
  EXPECT_NE(lines[2].find("Outside Porch\\x0AC1    Fake Device\\x1B[2J"), std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3], "2 device(s)");
}

using Line = ConsoleLines::Line;

TEST(ConsoleLines, CutsTheInputIntoLinesWhateverTheReads) {
  const std::string input = "devices\nstatus\r\n\nmotion Yard Porch\nquit";
  // Read all at once, a byte at a time, and in pieces that split the line ends.
  for (size_t piece : {input.size(), size_t{1}, size_t{3}, size_t{8}}) {
    ConsoleLines lines(32);
    std::vector<Line> got;
    for (size_t at = 0; at < input.size(); at += piece) {
      for (auto& line : lines.add(std::string_view(input).substr(at, piece)))
        got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<Line>{{"devices"}, {"status\r"}, {""}, {"motion Yard Porch"}}))
        << piece;
    EXPECT_EQ(lines.finish(), Line{"quit"}) << piece;
    EXPECT_EQ(lines.finish(), std::nullopt) << piece;
  }
}

TEST(ConsoleLines, ALineTooLongIsReportedOnceAndDroppedToItsEnd) {
  ConsoleLines lines(8);
  // Exactly the longest line passes.
  EXPECT_EQ(lines.add("12345678\n"), std::vector<Line>{{"12345678"}});
  // One more byte: reported at once, before its line end comes.
  EXPECT_EQ(lines.add("123456789"), (std::vector<Line>{{"", true}}));
  EXPECT_EQ(lines.buffered(), 0u);
  // A megabyte more of it keeps nothing and reports nothing; the next line is whole.
  const std::string flood(1 << 20, 'x');
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(lines.add(flood).empty());
    EXPECT_EQ(lines.buffered(), 0u);
  }
  EXPECT_EQ(lines.add("yz\nquit\n"), std::vector<Line>{{"quit"}});
  // Two lines too long in one read, and one cut short by the end of the input.
  EXPECT_EQ(lines.add("123456789\nabcdefghij\nok\n"),
            (std::vector<Line>{{"", true}, {"", true}, {"ok"}}));
  EXPECT_TRUE(lines.add("123456789").size() == 1);
  EXPECT_EQ(lines.finish(), std::nullopt);
}

TEST(ConsoleLines, MemoryStaysBoundedByOneLine) {
  ConsoleLines lines;
  std::string chunk(4096, 'a');
  size_t reports = 0;
  for (int i = 0; i < 256; ++i) {
    reports += lines.add(chunk).size();
    EXPECT_LE(lines.buffered(), kMaxConsoleLine);
  }
  EXPECT_EQ(reports, 1u);
}

// The README lists the console's commands as the help text gives them.
TEST(ConsoleHelp, TheReadmeShowsEveryCommandAsTheConsoleTakesIt) {
  std::ifstream file(README_FILE);
  std::stringstream readme;
  readme << file.rdbuf();
  ASSERT_FALSE(readme.str().empty());
  std::istringstream help(consoleHelp());
  int commands = 0;
  for (std::string line; std::getline(help, line);) {
    const std::string form = line.substr(0, line.find("  "));
    EXPECT_NE(readme.str().find("`" + form + "`"), std::string::npos) << form;
    ++commands;
  }
  EXPECT_EQ(commands, 10);
}

}  // namespace
}  // namespace sw
