// Motion found in a camera's picture: one detector per camera, fed small grey frames one at a
// time with the monotonic time each arrived. It does no I/O and reads no clock.
//
//   MotionDetector detector({.threshold = 0.005, .minFrames = 2, .quietTime = 10s,
//                            .areas = {{.x = 0, .y = 240, .width = 640, .height = 240}}});
//   GreyPicture small;  // image_library/jpeg_codec.h, kept from frame to frame
//   for (each JPEG frame of the camera, with the monotonic time it arrived) {
//     decodeGreyScaled(jpeg.data(), jpeg.size(), 4, small);  // 640 x 480 -> 160 x 120
//     const FrameVerdict v = detector.feed({small.pixels.data(), small.width, small.height,
//                                           small.width, small.pictureWidth, small.pictureHeight},
//                                          arrival);
//     if (v.event) reportMotion();  // once per event
//     showTuning(v.score, v.threshold, detector.changedMask());
//   }
//
// How it decides:
// - A background per pixel follows the picture: unchanged pixels in about two seconds, changed
//   ones in about half a minute, so a moving object stays out of it and one that stops and
//   stays is taken in.
// - Changes of light are taken out before pixels are compared: in each of 4 x 4 parts of the
//   picture the median ratio of frame to background over the pixels that had not changed (the
//   camera's exposure, a cloud, a lamp's falloff), spread smoothly between the parts' centres,
//   then the median difference that remains. A part whose light changed by more than a quarter
//   against the rest (a lamp switched on near it), or a change of more than half the picture
//   (the camera's switch to black and white), is a change of light, not motion: the background
//   is learnt again from that frame, and no event fires until the picture has been still for
//   half a second (at most `kMaxLearning`). So does a new frame size, and a gap of more than
//   `kRelearnAfterGap` between frames.
// - The noise is learnt per block of 8 x 8 pixels, as the median difference between frame and
//   expected background over the block's unchanged pixels: a pixel has changed when it differs
//   by more than five times its block's noise (about 3.4 standard deviations), and never less
//   than `kMinPixelChange` levels. Blocks let the noise differ across the picture (dark
//   corners, leaves, compression) while each estimate pools enough pixels to settle within a
//   second; a median ignores the object that crosses a block.
// - A changed pixel counts only with at least four changed neighbours of eight: single pixels
//   and thin lines of compression noise drop out, objects stay.
// - The score is the share of the areas' pixels that changed. An event fires when the score has
//   been above the threshold for `minFrames` frames in a row; the value stays 1 (motion) until
//   the score has stayed below the threshold for `quietTime`, and only then can the next event
//   fire.
// - What it cannot tell from light: a large object that fills more than half of a part of the
//   picture at once, in one frame (a door opened close to the camera) looks like a lamp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera_service/detection/event_gate.h"

namespace sw::detection {

// A rectangle in the coordinates of the full-size picture.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct DetectionSettings {
  // The share of the areas' pixels that must change for motion. 0.005 of a 640 x 480 picture
  // is 1536 pixels: a person 64 x 144 pixels (a few metres from a wide-angle camera) is six
  // times that, and the first quarter of them entering the picture already passes.
  double threshold = 0.005;
  // Frames in a row above the threshold before an event: 2 is one frame of delay at 10 frames
  // a second, and a moth or a dropped frame of one frame is not an event.
  int minFrames = 2;
  // After an event, how long the score must stay below the threshold before the value returns
  // to quiet and another event may fire.
  std::chrono::milliseconds quietTime = std::chrono::seconds(10);
  // Where motion counts, in picture coordinates; none: the whole picture. Parts outside the
  // picture are ignored.
  std::vector<Area> areas;
};

// Settings out of range are brought into it: threshold to [0.0001, 1], minFrames to [1, 100],
// quietTime to [0, 1 hour].
DetectionSettings clampedSettings(DetectionSettings settings);

// One grey frame, borrowed for the call. `pictureWidth` x `pictureHeight` is the size of the
// full picture it was scaled down from (the areas' coordinates).
struct GreyFrame {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next
  int pictureWidth = 0;
  int pictureHeight = 0;
};

struct FrameVerdict {
  double score = 0;      // the share of the areas' pixels that changed in this frame
  double threshold = 0;  // the settings' threshold, for plotting beside the score
  bool event = false;    // an event fired with this frame
  MotionValue value = MotionValue::Quiet;
  bool learning = false;  // the background is being learnt: this frame cannot fire an event
};

// The smallest difference, in grey levels, that counts as a change, however clean the picture.
constexpr int kMinPixelChange = 6;
// Frames further apart than this are different scenes: the background is learnt again.
constexpr auto kRelearnAfterGap = std::chrono::seconds(5);
// Learning ends after this even if the picture never settles (a tree in a storm).
constexpr auto kMaxLearning = std::chrono::seconds(10);

class MotionDetector {
 public:
  explicit MotionDetector(DetectionSettings settings = {});
  ~MotionDetector();
  MotionDetector(const MotionDetector&) = delete;
  MotionDetector& operator=(const MotionDetector&) = delete;

  // Takes new settings from the next frame on; the background and noise learnt are kept, the
  // count of frames above the threshold starts again.
  void setSettings(DetectionSettings settings);
  const DetectionSettings& settings() const;

  // Frames of at least 8 x 8 and at most 1024 x 1024 pixels; another size, missing pixels or a
  // picture smaller than the frame throw std::invalid_argument. Times must not go backwards
  // (a frame older than the last is ignored: its verdict is the last one's, without event).
  FrameVerdict feed(const GreyFrame& frame, Clock::time_point time);

  // The pixels that counted as changed in the last frame, row by row without padding, 255
  // changed and 0 not: what the tuning view draws over the picture. Empty before a frame.
  const std::vector<uint8_t>& changedMask() const;
  int maskWidth() const;
  int maskHeight() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sw::detection
