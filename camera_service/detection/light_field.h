// How the light changed between a detector's background and a new frame, part by part of the
// picture: in each of 4 x 4 cells the median ratio of frame to background over the pixels that
// had not changed in the last frame and are not dark (the camera's exposure, a cloud, a lamp's
// falloff), spread smoothly between the cells' centres. From it, what each pixel should show if
// nothing but the light had changed, so that only the rest counts as change.
//
//   LightField light;
//   light.resize(160, 120);  // at each new frame size
//   const LightChange change = light.measure(frame, stride, background, lastMask, expected);
//
// A cell whose light changed by more than a quarter against the typical cell's is an uneven
// change: a lamp switched on or off near it. A moving object covering less than half of a cell
// moves its median much less, and the pixels that changed in the last frame (the object) are
// left out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sw::detection {

// The background's pixels are kept in 1/kBackgroundFraction of a grey level.
constexpr int kBackgroundFraction = 256;

enum class LightChange { Even, Uneven };

class LightField {
 public:
  static constexpr int kCells = 4;

  void resize(int width, int height);

  // `frame`: width x height grey pixels, rows `stride` bytes apart. `background` and
  // `lastMask` (nonzero: changed in the last frame): width x height, rows without padding.
  // Writes `expected`, width x height, in 1/kBackgroundFraction levels.
  LightChange measure(const uint8_t* frame, std::ptrdiff_t stride, const uint16_t* background,
                      const uint8_t* lastMask, int32_t* expected);

  // The last frame's gain of each cell against the background, in 1/65536, row by row.
  const std::array<int64_t, kCells * kCells>& cellGains() const { return gain_; }

 private:
  static constexpr int kLogSteps = 64;                // a ratio's log2 in 1/64 octave
  static constexpr int kMaxLogRatio = 4 * kLogSteps;  // 255 / 16 is four octaves
  using Weight = std::pair<int, int>;  // the cell centre before, the weight of the next in 1/256

  int width_ = 0, height_ = 0;
  std::vector<uint8_t> cellOfRow_, cellOfColumn_;
  std::vector<Weight> rowWeight_, columnWeight_;
  std::array<std::array<uint32_t, 2 * kMaxLogRatio + 1>, kCells * kCells> ratios_{};
  std::array<int64_t, kCells * kCells> gain_{};
};

}  // namespace sw::detection
