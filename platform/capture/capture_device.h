// What a capture control drives: one video source (a generated test picture, a capture card, a
// network camera) that can be configured, connected, asked about its picture and asked for a
// still JPEG. Errors are AutomationErrors with the device's own message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// One frame of live video, for the preview: rows top to bottom, three bytes a pixel in the
// order blue, green, red, no padding between rows.
struct VideoFrame {
  std::vector<uint8_t> bgr;
  int32_t width = 0;
  int32_t height = 0;
  // Grows with every new frame of the device; 0 is no frame.
  uint64_t sequence = 0;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// One frame of a device's own stream, as JPEG: an MJPEG camera's frame as it was sent, any other
// picture encoded once. `arrived` is when it came, on the monotonic clock, which every process
// of the machine shares.
struct StreamFrame {
  std::shared_ptr<const std::string> jpeg;
  int32_t width = 0;
  int32_t height = 0;
  SteadyTime arrived{};
};

// Where a device that streams hands its frames: both called on a thread of the device.
struct FrameStream {
  std::function<void(StreamFrame)> frame;
  // The stream has ended (it failed, stalled or was closed by the camera); not called for a
  // disconnect asked for.
  std::function<void(const std::string& why)> ended;
};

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

  // The live picture. When the device has a frame newer than `frame.sequence`, puts it into
  // `frame` at the frame size set (reusing its buffer) and answers true; otherwise leaves
  // `frame` alone and answers false. Never waits for a frame; false when not connected or
  // when the device shows no live picture.
  virtual bool latestFrame(VideoFrame& frame) {
    (void)frame;
    return false;
  }

  // Writes the picture of `moment` as captureStill does. A device that keeps no earlier frames
  // writes its current picture.
  virtual void captureStillOf(SteadyTime moment, const std::filesystem::path& path,
                              int32_t quality) {
    (void)moment;
    captureStill(path, quality);
  }

  // Asked before connect: from the connect on, every frame the device receives goes to
  // `stream` as JPEG, on the device's own thread, until the stream ends or disconnect. False for
  // a device without a stream of its own (a card, the synthetic picture): its frames are taken
  // with latestFrame at the caller's pace.
  virtual bool streamFrames(FrameStream stream) {
    (void)stream;
    return false;
  }
};

// What a control needs to find and make devices: the home's camera-to-device file and a clock
// for the pictures' time stamps.
struct DeviceEnvironment {
  std::filesystem::path home;   // config/cameras.ini lives below it
  const Clock* clock = nullptr;
  // Monotonic time for stream timeouts and the age of frames; the steady clock when empty.
  // Devices may read it from a thread of their own.
  std::function<SteadyTime()> steadyNow;
  // Where a device reports what it could not do but went on without (a control it lacks, a
  // value it clamped); dropped when empty. Called on the thread that called the device.
  std::function<void(const std::string&)> warn;

  SteadyTime now() const { return steadyNow ? steadyNow() : std::chrono::steady_clock::now(); }
  void warning(const std::string& text) const {
    if (warn) warn(text);
  }
};

// Makes the device a device string names: "synthetic", "v4l2:/dev/videoN" (or any other path
// of a video device node, such as /dev/v4l/by-id/...), "url:rtsp://...", "url:http://...",
// "url:https://..." or "url:file:/path" (a recorded clip, played at its own pace). `label` names
// the camera it serves. Raises 5 with a message naming the string (its secrets hidden) when it
// is unknown or malformed. Nothing is opened here: a device that is missing, busy or refuses
// the connection raises its error at connect.
std::unique_ptr<CaptureDevice> makeDevice(std::string_view deviceString,
                                          const DeviceEnvironment& environment,
                                          std::string_view label);

}  // namespace sw::capture
