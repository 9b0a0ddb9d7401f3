// A capture card or webcam through V4L2 ("v4l2:/dev/videoN"), on libv4l2.
//
// The settings map onto the card: VideoSource selects the input (see inputForSource),
// VideoFormat the analogue standard, Channel and FineTune the tuner's frequency from the
// channel plan of [V4L2] ChannelTable (FineTune in steps of 62.5 kHz, at most +-3 MHz),
// Brightness, Contrast, Hue and Saturation the card's controls of those names, passed through
// and clamped to each control's own range. TunerFormat is kept: V4L2 folds the tuner's
// standard into the video standard. What the card lacks is a warning, once per device.
//
// ConnectDriver opens the node, applies the settings, sets the frame format (YUYV, MJPEG, then
// the RGB layouts libv4l2 converts to) and streams through memory-mapped buffers;
// DisconnectDriver stops and closes it, so other programs can use the card. No thread: the
// device takes the frames the card has filled whenever it is asked for a picture, keeping the
// newest and handing the others back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/capture/camera_devices.h"
#include "platform/capture/capture_device.h"
#include "platform/capture/frame_converter.h"
#include "platform/capture/v4l2_io.h"

struct v4l2_input;

namespace sw::capture {

// An input of a card as the device sees it.
struct VideoInput {
  uint32_t index = 0;
  std::string name;
  bool tuner = false;
};

// The input that serves video source `code`: 0 the first tuner; 1 to 3 the first, second,
// third input named "Composite" (or "CVBS"), or on a card with no such names the first,
// second, third input that is not a tuner or S-Video (a webcam's one camera is Composite 1);
// 4 the first input named "S-Video" ("SVideo", "Y/C"); 5 (FM) none: a radio is a device of
// its own. None for a code the card cannot serve.
std::optional<uint32_t> inputForSource(const std::vector<VideoInput>& inputs, int32_t code);

// The inputs of an open node, in the card's order.
std::vector<VideoInput> enumerateInputs(V4l2Io& io, int fd);

// The V4L2 standard set of a video format code, one bit per standard, bits combined; 0 when no
// bit is known.
uint64_t standardOfFormat(int32_t code);

class V4l2Device final : public CaptureDevice {
 public:
  V4l2Device(std::string path, const DeviceEnvironment& environment, V4l2Settings settings,
             std::shared_ptr<V4l2Io> io);
  ~V4l2Device() override;

  std::string name() const override { return "v4l2:" + path_; }
  std::string version() const override;
  void set(VideoSetting setting, int32_t value) override;
  int32_t get(VideoSetting setting) const override;
  void setFrameSize(int32_t width, int32_t height) override;
  void connect() override;
  void disconnect() override;
  bool connected() const override { return streaming_; }
  int32_t signalStatus() override;
  void captureStill(const std::filesystem::path& path, int32_t quality) override;
  bool latestFrame(VideoFrame& frame) override;

  // The layout the card delivers once connected (a V4L2 four-character code) and its size.
  uint32_t pixelFormat() const { return fourcc_; }
  int32_t cardWidth() const { return cardWidth_; }
  int32_t cardHeight() const { return cardHeight_; }

  static constexpr int kBuffers = 4;

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };

  [[noreturn]] void fail(const std::string& what, int error);
  void warnOnce(const std::string& key, const std::string& text);
  void applyAll();
  void apply(VideoSetting setting);
  void applyInput();
  void applyStandard();
  void applyFrequency();
  void applyControl(VideoSetting setting);
  bool currentInput(v4l2_input& input);
  void chooseFormat();
  void startStreaming();
  void closeDevice();
  // Takes every filled buffer, keeps the newest; true when a frame came.
  bool pump();
  // A frame captured from now on, or the newest when the card never ran out of buffers;
  // false when none came within the frame timeout.
  bool freshFrame();
  // The held frame as BGR at the frame size.
  BgrPicture convertHeld();

  std::string path_;
  DeviceEnvironment environment_;
  V4l2Settings settings_;
  std::shared_ptr<V4l2Io> io_;
  std::array<int32_t, kVideoSettingCount> values_;
  int32_t width_ = 640;
  int32_t height_ = 480;

  int fd_ = -1;
  bool streaming_ = false;
  bool broken_ = false;  // the node went away under a stream
  std::string card_;
  uint32_t fourcc_ = 0;
  int32_t cardWidth_ = 0, cardHeight_ = 0;
  uint32_t bytesPerLine_ = 0;
  std::vector<Buffer> buffers_;
  int held_ = -1;         // the buffer kept back: the newest frame
  uint32_t heldBytes_ = 0;
  bool starved_ = false;  // the card had no buffer left: frames were dropped since the newest
  uint64_t sequence_ = 0;
  SteadyTime lastFrameAt_{};
  std::set<std::string> warned_;

  FrameConverter converter_;
  std::vector<uint8_t> picture_;
  uint64_t pictureSequence_ = 0;  // the frame `picture_` holds
  int32_t pictureWidth_ = 0, pictureHeight_ = 0;
};

}  // namespace sw::capture
