// What the camera service and its clients (the host, which starts it, and the capture server,
// which asks it for pictures) agree on: where it listens in the home, the file with the token a
// client logs in with, its class, and the form of the log lines it writes for the host.
//
//   ObjectRef service = broker::createObjectAt(serviceAddress(home), kCameraServiceProgId,
//                                              serviceTokenFile(home));
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sw::cameras {

inline constexpr const char* kCameraServiceProgId = "Snapwatch.CameraService";
inline constexpr const char* kCameraServiceClsid = "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C80}";
inline constexpr const char* kCameraServiceProgram = "snapwatch-cameras";

// The Unix socket in the home's data/ folder: "unix:HOME/data/cameras.sock".
std::string serviceAddress(const std::filesystem::path& home);
std::filesystem::path serviceSocket(const std::filesystem::path& home);
// The token a client logs in with; the host writes a new one at each start of the service.
std::filesystem::path serviceTokenFile(const std::filesystem::path& home);

// One log line of the service on its standard output: the level digit (0 to 4, as the log's
// levels), a blank and the message, which holds no line break.
std::string logLine(int32_t level, std::string_view message);
struct ParsedLogLine {
  int32_t level;
  std::string message;
};
// A line as the service writes it; other output (a library's) comes back at the Info level.
ParsedLogLine parseLogLine(std::string_view line);

// Times cross between processes as microseconds of the monotonic clock, as text.
std::string microsecondsText(std::chrono::steady_clock::time_point t);
std::optional<std::chrono::steady_clock::time_point> parseMicroseconds(std::string_view text);

}  // namespace sw::cameras
