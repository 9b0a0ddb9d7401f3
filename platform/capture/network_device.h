// A network camera or a recorded clip ("url:rtsp://...", "url:http://..." serving MJPEG,
// "url:file:/path"), on FFmpeg's libavformat, libavcodec and libswscale.
//
// ConnectDriver opens the stream (RTSP over TCP) and waits for its first picture, all within
// [Network] ConnectTimeoutMs. A reader thread of the device then reads the stream and keeps the
// newest frame under a mutex: an MJPEG camera's frame as the JPEG it sent (decoding costs more
// than everything else of a stream, and most frames are never looked at), an H.264 camera's
// frame as decoded. CaptureStill and the live picture turn that frame into BGR on the caller's
// thread, only when asked. A thread because
// libavformat's demuxers block in their reads: driving them from the process's loop would stall
// every call to the server for as long as a camera is slow. Everything else of the device runs
// on the caller's thread. The read stops when no packet came within [Network] FrameTimeoutMs
// (checked by FFmpeg's interrupt callback), when the stream ends or fails, and at
// DisconnectDriver; the signal is then poor until the capture sequence connects again.
//
// The address is shown only through redactUrl: its user name and password appear in no log
// line and no error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/capture/camera_devices.h"
#include "platform/capture/capture_device.h"

namespace sw::capture {

class NetworkDevice final : public CaptureDevice {
 public:
  // `url` as FFmpeg takes it: rtsp://, http://, https:// or file: (a path is taken as a file).
  NetworkDevice(std::string url, const DeviceEnvironment& environment, NetworkSettings settings);
  ~NetworkDevice() override;

  std::string name() const override;
  std::string version() const override;
  void set(VideoSetting setting, int32_t value) override;
  int32_t get(VideoSetting setting) const override;
  void setFrameSize(int32_t width, int32_t height) override;
  void connect() override;
  void disconnect() override;
  bool connected() const override { return reader_ != nullptr; }
  int32_t signalStatus() override;
  void captureStill(const std::filesystem::path& path, int32_t quality) override;
  bool latestFrame(VideoFrame& frame) override;
  // Every frame as JPEG: an MJPEG camera's as it came, an H.264 camera's decoded and encoded
  // once, on the reader thread.
  bool streamFrames(FrameStream stream) override;

  // For tests and benchmarks: the number of frames received since the connect, and a wait of
  // at most `bound` until the reader has stopped (the stream ended or failed); true when it has.
  uint64_t framesDecoded() const;
  bool waitUntilEnded(std::chrono::milliseconds bound) const;

 private:
  struct Reader;
  struct Converter;
  bool refreshPicture(bool mustBeFresh, std::string& why);

  std::string url_;
  DeviceEnvironment environment_;
  NetworkSettings settings_;
  int32_t values_[kVideoSettingCount] = {1, 1, 8, 4, 0, 128, 128, 128, 128};
  int32_t width_ = 640;
  int32_t height_ = 480;
  uint64_t sequenceBase_ = 0;
  FrameStream stream_;
  std::shared_ptr<Reader> reader_;  // shared with its thread, which may outlive a stop
  std::unique_ptr<Converter> converter_;
};

}  // namespace sw::capture
