/*
 * Reads config/cameras.ini through ProfileFile: the device of a camera, the [V4L2] and [Network]
 * settings with their defaults, and the [Synthetic] fault switches, whose two counts it can write
 * back. Every call loads the file anew, so edits made between calls are seen; the object holds
 * only the path.
 */
#include "platform/capture/camera_devices.h"

#include <algorithm>
#include <string>

#include "common/conversions.h"
#include "common/profile_file.h"

namespace sw::capture {
namespace {

constexpr const char* kDevicesSection = "Devices";
constexpr const char* kSyntheticSection = "Synthetic";

int32_t count(const ProfileDocument& doc, std::string_view key) {
  auto text = doc.value(kSyntheticSection, key);
  if (!text) return 0;
  // A count is a small whole number; anything else switches nothing.
  const double v = val(*text);
  // Fractions are truncated, so 2.7 gives 2. Values are capped at 1e9 before the cast so a huge
  // entry still fits an int32_t, and anything not above 0 gives 0.
  return v > 0 ? static_cast<int32_t>(std::min(v, 1e9)) : 0;
}

int32_t milliseconds(const ProfileDocument& doc, std::string_view section, std::string_view key,
                     int32_t fallback) {
  auto text = doc.value(section, key);
  if (!text || trimBlanks(*text).empty()) return fallback;
  const double v = val(*text);
  // Clamped between 100 ms and one hour, so 20 gives 100. A missing or blank value keeps the
  // fallback instead.
  return static_cast<int32_t>(std::clamp(v, 100.0, 3600000.0));
}

}  // namespace

V4l2Settings CameraDevicesFile::v4l2Settings() const {
  const ProfileDocument doc = ProfileFile(path_).load();
  V4l2Settings s;
  // An empty ChannelTable keeps the default "us-cable".
  if (auto table = doc.value("V4L2", "ChannelTable"); table && !table->empty())
    s.channelTable = *table;
  s.frameTimeoutMs = milliseconds(doc, "V4L2", "FrameTimeoutMs", s.frameTimeoutMs);
  if (auto colour = doc.value("V4L2", "NoColourIsPoor"); colour && !colour->empty())
    s.noColourIsPoor = val(*colour) != 0;
  return s;
}

NetworkSettings CameraDevicesFile::networkSettings() const {
  const ProfileDocument doc = ProfileFile(path_).load();
  NetworkSettings s;
  s.connectTimeoutMs = milliseconds(doc, "Network", "ConnectTimeoutMs", s.connectTimeoutMs);
  s.frameTimeoutMs = milliseconds(doc, "Network", "FrameTimeoutMs", s.frameTimeoutMs);
  return s;
}

CameraDevicesFile::CameraDevicesFile(const std::filesystem::path& home)
    : path_(home / "config" / kCameraDevicesFile) {}

std::string CameraDevicesFile::deviceFor(std::string_view camera) const {
  std::string device = ProfileFile(path_).read(kDevicesSection, camera, "");
  return device.empty() ? std::string(kDefaultDevice) : device;
}

SyntheticFaults CameraDevicesFile::faults() const {
  const ProfileDocument doc = ProfileFile(path_).load();
  return {count(doc, "PoorSignalReads"), count(doc, "MissingFiles"),
          count(doc, "CaptureDelayMs")};
}

void CameraDevicesFile::writeCountsLeft(const SyntheticFaults& left) const {
  // Only the two counts are set, leaving CaptureDelayMs and the rest of the file, comments
  // included, to update.
  ProfileFile(path_).update([&](ProfileDocument& doc) {
    doc.set(kSyntheticSection, "PoorSignalReads", std::to_string(left.poorSignalReads));
    doc.set(kSyntheticSection, "MissingFiles", std::to_string(left.missingFiles));
  });
}

}  // namespace sw::capture
