// The host's line console: the commands typed on it, its help text, and the cutting of its input
// into lines of a bounded length.
//
//   ConsoleLines input;
//   for (const auto& line : input.add(bytesJustRead))
//     line.tooLong ? say(consoleLineTooLong()) : run(parseConsoleCommand(line.text));
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/device_store.h"

namespace sw {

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
    Video,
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

// The console's help text, one command a line: its form, then what it does.
std::string consoleHelp();

// The answer to `devices`: a header, a line per device (code, location and name, type, status,
// value) and their number. Control characters of a field (a line end in a device's name) are
// written as the log writes them, so that each device is one line.
std::string deviceListing(const std::vector<DeviceRecord>& devices);

// A decimal number (digits, after an optional "-") that is the whole of `text` and fits a Long;
// no value otherwise.
std::optional<int32_t> parseWholeNumber(std::string_view text);

// The longest console line, in bytes without its line end; longer lines are not run.
inline constexpr size_t kMaxConsoleLine = 4096;

// The console's answer to a line that was too long.
std::string consoleLineTooLong();

// Cuts the console's input into lines as it is read. Each byte is looked at once, and no more
// than one line of `maxLine` bytes is kept: a longer line is reported once, as soon as it is
// too long, and the rest of it up to its line end is dropped.
class ConsoleLines {
 public:
  struct Line {
    std::string text;      // without its line end
    bool tooLong = false;  // the line was longer than maxLine: `text` is empty
    bool operator==(const Line&) const = default;
  };

  explicit ConsoleLines(size_t maxLine = kMaxConsoleLine) : maxLine_(maxLine) {}

  // Takes bytes as they were read; gives the lines they completed or found too long.
  std::vector<Line> add(std::string_view bytes);
  // At the end of the input: the last line when it had no line end.
  std::optional<Line> finish();
  // The bytes kept for the line not yet ended.
  size_t buffered() const { return partial_.size(); }

 private:
  size_t maxLine_;
  std::string partial_;
  bool dropping_ = false;  // inside a line that was too long, until its end
};

}  // namespace sw
