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
  return v > 0 ? static_cast<int32_t>(std::min(v, 1e9)) : 0;
}

}  // namespace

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
  ProfileFile(path_).update([&](ProfileDocument& doc) {
    doc.set(kSyntheticSection, "PoorSignalReads", std::to_string(left.poorSignalReads));
    doc.set(kSyntheticSection, "MissingFiles", std::to_string(left.missingFiles));
  });
}

}  // namespace sw::capture
