// The capture device of an always-on camera: its pictures come from the camera service, which
// holds the camera's stream and its last seconds, so that the camera is opened once however many
// sets, previews and viewers there are (many cameras take one or two connections only).
//
// ConnectDriver asks the service for the camera. The signal is good while the service's newest
// frame of it is younger than the frame timeout. CaptureStill writes the newest frame; the still
// of a moment (a set's first picture) writes the frame kept nearest that moment. A frame of the
// size asked for is written as the camera sent it; another is decoded, scaled and encoded.
//
// When the service is not running, does not answer within its bound, or does not hold the
// camera, the device opens the camera itself as any other device does, with a warning; the next
// connect asks the service again. A service that goes away in the middle of a set is left the
// same way, in the call that found it gone.
//
//   auto factory = alwaysOnDevices(capture::makeDevice, [home] { return connect(home); });
//   WinTvControl control(environment, factory);  // always-on cameras get an AlwaysOnDevice
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/variant.h"
#include "platform/capture/capture_device.h"
#include "platform/capture/frame_converter.h"
#include "platform/capture/jpeg_decode.h"
#include "platform/capture/wintv_control.h"

namespace sw::grabworks {

// The camera service's object; raises when it cannot be reached.
using ServiceConnector = std::function<ObjectRef()>;

// The longest a call to the camera service may take before the device opens the camera itself.
inline constexpr std::chrono::milliseconds kServiceCallBound{5000};

class AlwaysOnDevice final : public capture::CaptureDevice {
 public:
  AlwaysOnDevice(std::string camera, std::string deviceString, int32_t frameTimeoutMs,
                 const capture::DeviceEnvironment& environment, ServiceConnector connector,
                 capture::WinTvControl::DeviceFactory makeOwn,
                 std::chrono::milliseconds callBound = kServiceCallBound);
  ~AlwaysOnDevice() override;

  std::string name() const override;
  std::string version() const override;
  void set(capture::VideoSetting setting, int32_t value) override;
  int32_t get(capture::VideoSetting setting) const override;
  void setFrameSize(int32_t width, int32_t height) override;
  void connect() override;
  void disconnect() override;
  bool connected() const override;
  int32_t signalStatus() override;
  void captureStill(const std::filesystem::path& path, int32_t quality) override;
  void captureStillOf(capture::SteadyTime moment, const std::filesystem::path& path,
                      int32_t quality) override;
  bool latestFrame(capture::VideoFrame& frame) override;

  // Whether the pictures come from the service now (false: from the camera itself, or not
  // connected).
  bool throughService() const { return mode_ == Mode::Service; }

 private:
  enum class Mode { Closed, Service, Own };
  struct Frame {
    capture::SteadyTime arrived;
    int32_t width = 0, height = 0;
    std::string jpeg;
  };

  Variant call(const char* member, Args args);
  std::optional<Frame> frameOf(const std::vector<std::string>& answer) const;
  // Opens the camera itself after `why`, said as a warning.
  void openOwn(const std::string& why);
  void still(std::optional<capture::SteadyTime> moment, const std::filesystem::path& path,
             int32_t quality);
  void write(const Frame& frame, const std::filesystem::path& path, int32_t quality);
  // The frame at the size asked for, as BGR, in `picture_`.
  void toPicture(const Frame& frame);

  std::string camera_;
  std::string deviceString_;
  std::chrono::milliseconds frameTimeout_;
  capture::DeviceEnvironment environment_;
  ServiceConnector connector_;
  capture::WinTvControl::DeviceFactory makeOwn_;
  std::chrono::milliseconds callBound_;
  int32_t values_[capture::kVideoSettingCount] = {1, 1, 8, 4, 0, 128, 128, 128, 128};
  int32_t width_ = 640;
  int32_t height_ = 480;

  // Cleared when the device is destroyed: a call that waited on the loop looks at it before it
  // touches the device again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Mode mode_ = Mode::Closed;
  ObjectRef service_;
  std::unique_ptr<capture::CaptureDevice> own_;
  capture::SteadyTime lastShown_{};  // the preview's newest frame
  capture::DecodedPicture decoded_;
  capture::FrameConverter scaler_;
  std::vector<uint8_t> picture_;
};

// The device factory of the capture window: an AlwaysOnDevice for each always-on camera of
// config/cameras.ini, `base` for the others. Without a connector, `base` for every camera.
capture::WinTvControl::DeviceFactory alwaysOnDevices(capture::WinTvControl::DeviceFactory base,
                                                     ServiceConnector connector);

}  // namespace sw::grabworks
