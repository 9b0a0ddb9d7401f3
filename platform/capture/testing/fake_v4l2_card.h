// A capture card at the V4L2 call seam, answering as a real one does: a bttv-like analogue card
// by default (a tuner, two composite inputs and S-Video, the analogue standards, brightness,
// contrast, hue and saturation with their ranges, YUYV and MJPEG frames), which a test trims to
// a webcam, a busy card, a card without signal or one that goes away. Time passes only when
// the test says so (tick), or when the device waits for a frame (waitFrame fills one when
// frames flow, else answers that the time ran out).
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/v4l2_io.h"

namespace sw::capture::testing {

struct FakeInput {
  std::string name;
  uint32_t type = V4L2_INPUT_TYPE_CAMERA;
  v4l2_std_id std = V4L2_STD_ALL;
  uint32_t status = 0;  // V4L2_IN_ST_*
};

struct FakeControl {
  uint32_t id;
  int32_t minimum, maximum, value;
};

class FakeCard final : public V4l2Io {
 public:
  FakeCard();
  // A UVC webcam: one camera input, no standards, no tuner, brightness 0-255 only.
  static FakeCard webcam();

  // --- What the card is.
  std::string path = "/dev/video0";
  std::string card = "BT878 video (Hauppauge WinTV)";
  std::string driver = "bttv";
  uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_TUNER;
  std::vector<FakeInput> inputs;
  std::vector<FakeControl> controls;
  std::vector<uint32_t> formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  uint32_t tunerLow = 44 * 16, tunerHigh = 958 * 16;  // 62.5 kHz units
  // MJPEG frames without their Huffman tables, as webcams send them.
  bool mjpegWithoutTables = true;

  // --- How it behaves.
  bool present = true;               // false: open answers ENOENT
  std::optional<unsigned long> busyAt;  // this request answers EBUSY (another program has it)
  bool framesFlow = true;            // false: the card delivers nothing
  bool gone = false;                 // unplugged while open: every call answers ENODEV

  // One frame period: the card fills its oldest queued buffer with the next frame.
  void tick(int frames = 1);

  // --- What it was told.
  int currentInput = 0;
  v4l2_std_id standard = V4L2_STD_NTSC_M;
  uint32_t frequency = 0;  // 62.5 kHz units
  uint32_t width = 0, height = 0, pixelFormat = 0;
  bool streaming = false;
  int openCount = 0;        // files open now
  uint64_t framesMade = 0;  // frames the card has filled
  int32_t control(uint32_t id) const;

  // The grey level of frame n (from 1), which a test finds again in the picture.
  static uint8_t levelOf(uint64_t frame) { return static_cast<uint8_t>(40 + (frame * 37) % 160); }

  // V4l2Io.
  int open(const std::string& path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(size_t length, int fd, int64_t offset) override;
  int munmap(void* start, size_t length) override;
  int waitFrame(int fd, int timeoutMs) override;

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    uint32_t used = 0;
    uint64_t frame = 0;
  };
  void fill(Buffer& b, uint64_t frame);

  std::vector<Buffer> buffers_;
  std::deque<uint32_t> queued_, done_;
  int nextFd_ = 40;
};

}  // namespace sw::capture::testing
