// config/cameras.ini in the home: which capture device serves which camera, and the synthetic
// device's fault switches.
//
//   [Devices]
//   Outside Porch Cam=synthetic
//   Garage=v4l2:/dev/video0
//
//   [V4L2]
//   ChannelTable=us-cable ; the channel plan of the tuner input (channel_table.h)
//   FrameTimeoutMs=3000   ; no frame within this time: the signal is poor
//   NoColourIsPoor=1      ; an input without colour counts as a poor signal (0 for
//                         ; black-and-white cameras, and infrared ones at night)
//
//   [Network]
//   ConnectTimeoutMs=5000 ; opening the stream up to its first picture
//   FrameTimeoutMs=3000   ; no frame within this time: the stream is given up, the signal poor
//
//   [Synthetic]
//   PoorSignalReads=4     ; the next 4 reads of SignalStatus answer poor
//   MissingFiles=1        ; the next CaptureStill writes nothing
//   CaptureDelayMs=500    ; every capture takes 500 ms longer
//
// Camera names are matched without regard to case, as the plug-in knows them; a camera without
// an entry gets the synthetic device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sw::capture {

inline constexpr const char* kCameraDevicesFile = "cameras.ini";
inline constexpr const char* kDefaultDevice = "synthetic";

struct SyntheticFaults {
  int32_t poorSignalReads = 0;
  int32_t missingFiles = 0;
  int32_t captureDelayMs = 0;
  bool operator==(const SyntheticFaults&) const = default;
};

struct V4l2Settings {
  std::string channelTable = "us-cable";
  int32_t frameTimeoutMs = 3000;
  bool noColourIsPoor = true;
};

struct NetworkSettings {
  int32_t connectTimeoutMs = 5000;
  int32_t frameTimeoutMs = 3000;
};

class CameraDevicesFile {
 public:
  // The file below `home`: home/config/cameras.ini.
  explicit CameraDevicesFile(const std::filesystem::path& home);
  const std::filesystem::path& path() const { return path_; }

  // The device string of `camera`; "synthetic" when the camera has no entry or the file none.
  std::string deviceFor(std::string_view camera) const;

  // The device settings; a missing or unreadable value keeps its default, times are at least
  // 100 ms.
  V4l2Settings v4l2Settings() const;
  NetworkSettings networkSettings() const;

  // The switches as the file holds them now; negative or unreadable values count as 0.
  SyntheticFaults faults() const;
  // Writes back what is left of the two counts (the delay is a setting, not a count).
  void writeCountsLeft(const SyntheticFaults& left) const;

 private:
  std::filesystem::path path_;
};

}  // namespace sw::capture
