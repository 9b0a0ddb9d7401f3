// The synthetic capture device: a generated test picture of the requested size that follows
// the video settings as a card's picture would. The source and channel choose the scene, the
// format is written on it, brightness, contrast, hue and saturation change its pixels (128 is
// neutral for each), and a moving ball, a frame counter and the time make every frame differ.
// Its texts stand in the middle of the picture, clear of the corners and edges the captions
// go to.
//
// Fault switches from config/cameras.ini ([Synthetic], see camera_devices.h) are read at each
// connect and counted down as they are used, what is left written back to the file.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/capture/camera_devices.h"
#include "platform/capture/capture_device.h"
#include "platform/capture/jpeg_file.h"

namespace sw::capture {

class SyntheticDevice final : public CaptureDevice {
 public:
  // How the device lets CaptureDelayMs pass: it blocks, as a slow driver would.
  using Block = std::function<void(std::chrono::milliseconds)>;

  // `label` is written on the picture (the camera's name).
  SyntheticDevice(std::string label, const DeviceEnvironment& environment, Block block = {});

  std::string name() const override { return "synthetic"; }
  std::string version() const override;
  void set(VideoSetting setting, int32_t value) override;
  int32_t get(VideoSetting setting) const override;
  void setFrameSize(int32_t width, int32_t height) override;
  void connect() override;
  void disconnect() override;
  bool connected() const override { return connected_; }
  int32_t signalStatus() override;
  void captureStill(const std::filesystem::path& path, int32_t quality) override;
  // Every call draws a new frame: the preview asks at the pace it shows.
  bool latestFrame(VideoFrame& frame) override;

  // Draws the next frame and gives it; valid until the next call. Counts the frame.
  BgrPicture renderFrame();
  int64_t framesRendered() const { return frame_; }

  // Frame sizes outside 16 x 16 to 4096 x 4096 pixels are refused.
  static constexpr int32_t kMinSide = 16;
  static constexpr int32_t kMaxSide = 4096;

 private:
  void renderBackground();
  void spendFault(int32_t SyntheticFaults::*count);

  std::string label_;
  DeviceEnvironment environment_;
  Block block_;
  CameraDevicesFile file_;
  std::array<int32_t, kVideoSettingCount> settings_;
  int32_t width_ = 640;
  int32_t height_ = 480;
  bool connected_ = false;
  SyntheticFaults faults_;
  int64_t frame_ = 0;
  // The still part of the scene with the picture settings applied, made again when a setting
  // or the size changes; each frame starts as a copy of it.
  std::vector<uint8_t> background_;
  bool backgroundValid_ = false;
  std::vector<uint8_t> frameBuffer_;
};

}  // namespace sw::capture
