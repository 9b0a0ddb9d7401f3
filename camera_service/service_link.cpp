/*
 * Builds the service's socket, address and token paths from the home. Writes and reads its
 * one-line log form, and turns monotonic times into microsecond text and back.
 */
#include "camera_service/service_link.h"

#include <charconv>

namespace sw::cameras {
namespace {

// The log's levels, as common/log.h numbers them.
constexpr int32_t kInfoLevel = 2;
constexpr int32_t kHighestLevel = 4;

}  // namespace

std::filesystem::path serviceSocket(const std::filesystem::path& home) {
  return home / "data" / "cameras.sock";
}

std::string serviceAddress(const std::filesystem::path& home) {
  return "unix:" + serviceSocket(home).string();
}

std::filesystem::path serviceTokenFile(const std::filesystem::path& home) {
  return home / "data" / "cameras.token";
}

std::string logLine(int32_t level, std::string_view message) {
  // The level is clamped to 0 to 4 so it is always one digit: 9 is written as 4, and -1 as 0.
  std::string line = std::to_string(level < 0 ? 0 : level > kHighestLevel ? kHighestLevel : level);
  line += ' ';
  for (char c : message)
    line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

ParsedLogLine parseLogLine(std::string_view line) {
  // Only a digit from 0 to 4 followed by a blank counts as a level. "5 five" or "3x" comes back
  // whole at the Info level.
  if (line.size() >= 2 && line[0] >= '0' && line[0] <= '0' + kHighestLevel && line[1] == ' ')
    return {line[0] - '0', std::string(line.substr(2))};
  return {kInfoLevel, std::string(line)};
}

std::string microsecondsText(std::chrono::steady_clock::time_point t) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

std::optional<std::chrono::steady_clock::time_point> parseMicroseconds(std::string_view text) {
  int64_t us = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), us);
  // from_chars fails on a leading blank or a value beyond int64, and the end check rejects
  // trailing text. "1e5" parses 1, then stops at 'e', so it is rejected.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::microseconds(us)));
}

}  // namespace sw::cameras
