/*
 * Parses and formats the host's interactive console. Input bytes are split into bounded lines by
 * ConsoleLines. parseConsoleCommand turns each line into a kind of command and its argument,
 * matching the command word without regard to case. Picture arguments get their own parse for a
 * camera name and a picture count. The remaining functions build the help text, the device table
 * and the message for a line that was too long.
 */
#include "platform/host/console.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <utility>

#include "platform/host/host_log.h"
#include "platform/host/picture_request.h"

namespace sw {
namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// An empty text is not all digits, so an empty trailing word never counts as a picture count.
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ConsoleCommand invalid(std::string reason) {
  return {ConsoleCommand::Kind::Invalid, std::move(reason), 0};
}

// Examples: "\"Cam 2\" 3" gives camera Cam 2 and 3 pictures; "Front door 4" gives Front door and
// 4; "Front door" gives the whole text as the camera and 0 pictures; "5" gives no camera and 5;
// "Cam -3" is all camera, since "-3" is not all digits.
ConsoleCommand parsePicture(std::string_view argument) {
  std::string_view camera = argument;
  std::string_view count;
  if (!argument.empty() && argument.front() == '"') {
    const size_t close = argument.find('"', 1);
    if (close == std::string_view::npos)
      return invalid("picture: the camera's closing quote is missing");
    camera = argument.substr(1, close - 1);
    // Text after the closing quote must be a count; anything else, such as "-3" or "x", fails the
    // range or number check below.
    count = trim(argument.substr(close + 1));
  } else if (const size_t space = argument.find_last_of(" \t"); space != std::string_view::npos) {
    if (allDigits(argument.substr(space + 1))) {
      camera = trim(argument.substr(0, space));
      count = argument.substr(space + 1);
    }
  } else if (allDigits(argument)) {
    // A lone number is a count for the plug-in's own camera choice.
    camera = {};
    count = argument;
  }
  int16_t images = 0;
  if (!count.empty()) {
    const auto number = parseWholeNumber(count);
    if (!number || *number < 0 || *number > kMaxPicturesPerRequest)
      return invalid("picture: the count must be a number from 0 to " +
                     std::to_string(kMaxPicturesPerRequest));
    images = static_cast<int16_t>(*number);
  }
  return {ConsoleCommand::Kind::Picture, std::string(camera), images};
}

}  // namespace

// from_chars takes an optional leading minus but no plus or spaces. The whole text must be used
// and the value must fit int32_t, so "12x", " 12" and an overflowing number all give no value.
std::optional<int32_t> parseWholeNumber(std::string_view text) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

ConsoleCommand parseConsoleCommand(std::string_view line) {
  using Kind = ConsoleCommand::Kind;
  line = trim(line);
  if (line.empty()) return {};
  const size_t end = line.find_first_of(" \t");
  // Only the command word is lowercased; the argument keeps its case, because camera, zone and
  // sensor names are passed on as typed.
  const std::string word = lower(line.substr(0, end));
  const std::string_view argument =
      end == std::string_view::npos ? std::string_view() : trim(line.substr(end));
  const auto bare = [&](Kind kind) {
    return argument.empty() ? ConsoleCommand{kind, {}, 0} : invalid(word + " takes no argument");
  };
  const auto needing = [&](Kind kind, const char* what) {
    return argument.empty() ? invalid(word + " needs " + what)
                            : ConsoleCommand{kind, std::string(argument), 0};
  };
  if (word == "help" || word == "?") return bare(Kind::Help);
  if (word == "devices") return bare(Kind::Devices);
  if (word == "status") return bare(Kind::Status);
  if (word == "video") return bare(Kind::Video);
  if (word == "quit" || word == "exit") return bare(Kind::Quit);
  // arm, disarm and menu take an optional argument, kept as the empty string when none is given.
  if (word == "arm") return {Kind::Arm, std::string(argument), 0};
  if (word == "disarm") return {Kind::Disarm, std::string(argument), 0};
  if (word == "motion") return needing(Kind::Motion, "the sensor's location and name");
  if (word == "menu") return {Kind::Menu, std::string(argument), 0};
  if (word == "picture") return parsePicture(argument);
  return invalid("unknown command '" + word + "' (type help)");
}

std::string consoleHelp() {
  return "help                      this list\n"
         "devices                   the host's devices: code, location and name, type, status, "
         "value\n"
         "arm [ZONE]                arms the zone device \"Snapwatch ZONE\", or the main alarm\n"
         "disarm [ZONE]             disarms it\n"
         "motion LOCATION NAME      reports a sensor's motion; lists the files of the set it "
         "started\n"
         "picture [CAMERA [COUNT]]  takes pictures (\"Cam 2\" 3 for a name with spaces); lists "
         "the files\n"
         "status                    the plug-in's capture status\n"
         "video                     the capture devices (/dev/video*) of this machine\n"
         "menu [TEXT]               chooses the plug-in's menu entry TEXT; lists them without\n"
         "quit                      releases the plug-in and ends the host\n";
}

std::string deviceListing(const std::vector<DeviceRecord>& devices) {
  std::ostringstream list;
  // Each column is padded to a fixed width but not cut, so a longer value pushes the rest of its
  // row to the right.
  list << std::left << std::setw(6) << "code" << std::setw(32) << "location and name"
       << std::setw(20) << "type" << std::setw(8) << "status"
       << "value\n";
  for (const auto& d : devices) {
    // Control characters are escaped so that a name holding a newline or tab cannot break the
    // table's rows.
    list << std::setw(6) << escapeControlCharacters(d.code()) << std::setw(32)
         << escapeControlCharacters(d.fullName()) << std::setw(20)
         << escapeControlCharacters(d.devTypeString) << std::setw(8) << d.status << d.value << '\n';
  }
  list << devices.size() << " device(s)";
  return list.str();
}

std::string consoleLineTooLong() {
  return "The line is longer than " + std::to_string(kMaxConsoleLine) +
         " characters; it was not run";
}

// Lines can span calls through partial_. When the pending text plus the next piece would exceed
// maxLine_, one empty line marked too long is emitted and the rest up to the newline is dropped.
// For example, with maxLine_ 10, "abcdefghijkl\nxy" yields only the too-long marker, leaving "xy"
// pending.
std::vector<ConsoleLines::Line> ConsoleLines::add(std::string_view bytes) {
  std::vector<Line> lines;
  while (!bytes.empty()) {
    const char* end = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
    const size_t piece = end ? static_cast<size_t>(end - bytes.data()) : bytes.size();
    if (!dropping_) {
      // A line of exactly maxLine_ characters is still kept; only longer ones are dropped.
      if (partial_.size() + piece > maxLine_) {
        lines.push_back({{}, true});
        partial_.clear();
        dropping_ = true;
      } else {
        partial_.append(bytes.data(), piece);
      }
    }
    if (!end) break;
    if (!dropping_) lines.push_back({std::exchange(partial_, {}), false});
    // The newline ends the dropped line, so the next piece starts fresh.
    dropping_ = false;
    bytes.remove_prefix(piece + 1);
  }
  return lines;
}

std::optional<ConsoleLines::Line> ConsoleLines::finish() {
  const bool dropped = std::exchange(dropping_, false);
  // A line being dropped already produced its too-long marker, and empty pending text yields
  // nothing at end of input.
  if (dropped || partial_.empty()) return std::nullopt;
  return Line{std::exchange(partial_, {}), false};
}

}  // namespace sw
