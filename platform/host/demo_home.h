// A home to try Snapwatch in: three synthetic cameras on X10 codes, two motion sensors in armed
// zones assigned to cameras, and settings with which a motion report gives a captioned picture.
// Made only in a home whose host has no devices yet, so a user's own set-up is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sw {

class HostObject;

struct DemoHomeSettings {
  int32_t cameraDelayMs = 0;         // the camera's delay before the capture (100 ms at least)
  int32_t delayAfterConnectMs = 300;
  int32_t imagesToTake = 3;
  int32_t msBetweenImages = 500;
  int32_t imagesToKeep = 50;
  int32_t msgLevel = 1;
  int32_t width = 640, height = 480;
};

// One demo camera, zone and sensor: names as the plug-in knows them.
struct DemoCamera {
  std::string camera;  // "Outside Porch Cam"
  std::string sensor;  // "Outside Porch Motion", or "" for a camera without a zone
  std::string zone;    // "Outside Porch Motion Alarm"
};
const std::vector<DemoCamera>& demoCameras();

// Fills the host's devices, config/hspi_Snapwatch.ini and config/cameras.ini of `home`. Gives
// false and changes nothing when the host has devices already.
bool seedDemoHome(HostObject& host, const std::filesystem::path& home,
                  const DemoHomeSettings& settings = {});

}  // namespace sw
