// What a capture control drives: one video source (a generated test picture, a capture card, a
// network camera) that can be configured, connected, asked about its picture and asked for a
// still JPEG. Errors are AutomationErrors with the device's own message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sw {
class Clock;
}

namespace sw::capture {

// The video settings a control writes, each a 32-bit value whose range is the device's own.
enum class VideoSetting : uint8_t {
  Source,       // input: 0 tuner, 1-3 composite, 4 S-video, 5 FM
  Format,       // analogue standard, one bit per standard (1 NTSC M, 2 PAL B/G/H/I/D/K, ...)
  TunerFormat,  // tuner standard
  Channel,
  FineTune,
  Brightness,
  Contrast,
  Hue,
  Saturation,
};
inline constexpr int kVideoSettingCount = 9;

// SignalStatus values.
inline constexpr int32_t kSignalGood = 0;
inline constexpr int32_t kSignalPoor = 1;

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  // What the device calls itself, e.g. "synthetic" or "v4l2:/dev/video0".
  virtual std::string name() const = 0;
  // The driver's version text.
  virtual std::string version() const = 0;

  // Applies one setting; a value the device cannot take raises an error.
  virtual void set(VideoSetting setting, int32_t value) = 0;
  virtual int32_t get(VideoSetting setting) const = 0;
  // The size of the picture in pixels.
  virtual void setFrameSize(int32_t width, int32_t height) = 0;

  virtual void connect() = 0;
  virtual void disconnect() = 0;
  virtual bool connected() const = 0;

  // kSignalGood, or kSignalPoor when there is no usable picture.
  virtual int32_t signalStatus() = 0;

  // Writes the current picture as a baseline JPEG at `quality` (1-100) to `path`. The file
  // appears complete or not at all: it is written beside `path` under a temporary name and
  // renamed. A picture that cannot be taken writes nothing and raises an error.
  virtual void captureStill(const std::filesystem::path& path, int32_t quality) = 0;
};

// What a control needs to find and make devices: the home's camera-to-device file and a clock
// for the pictures' time stamps.
struct DeviceEnvironment {
  std::filesystem::path home;   // config/cameras.ini lives below it
  const Clock* clock = nullptr;
};

// Makes the device a device string names ("synthetic"); `label` names the camera it serves.
// Raises 5 with a message naming the string when it is unknown or malformed.
std::unique_ptr<CaptureDevice> makeDevice(std::string_view deviceString,
                                          const DeviceEnvironment& environment,
                                          std::string_view label);

}  // namespace sw::capture
