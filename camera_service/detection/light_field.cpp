#include "camera_service/detection/light_field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sw::detection {
namespace {

constexpr int kFraction = kBackgroundFraction;
constexpr int kCells = LightField::kCells;
// Gains in 1/65536.
constexpr int kGainBits = 16;
constexpr int64_t kUnitGain = int64_t{1} << kGainBits;
// Ratios are measured on pixels no darker than this, whose ratios are not mostly noise.
constexpr int kMinLevel = 16;
// A cell is measured when at least this share of its pixels had not changed and are lit.
constexpr uint32_t kMinMeasuredNum = 1, kMinMeasuredDen = 4;
// A cell whose gain differs from the typical cell's by more than this share: uneven light.
constexpr int kUnevenNum = 1, kUnevenDen = 4;

// Where cell `c` of a side of `side` pixels starts.
int cellStart(int c, int side) {
  return c * side / kCells;
}

template <size_t N>
int medianIndex(const std::array<uint32_t, N>& histogram, uint32_t count) {
  uint32_t seen = 0;
  for (size_t i = 0; i < N; ++i) {
    seen += histogram[i];
    if (2 * seen >= count) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace

void LightField::resize(int width, int height) {
  width_ = width;
  height_ = height;
  auto layout = [](int side, std::vector<uint8_t>& cellOf, std::vector<Weight>& weight) {
    cellOf.assign(side, 0);
    weight.assign(side, {0, 0});
    for (int c = 0; c < kCells; ++c)
      std::fill(cellOf.begin() + cellStart(c, side), cellOf.begin() + cellStart(c + 1, side), c);
    for (int i = 0; i < side; ++i) {
      // Centres at (c + 0.5) * side / kCells; before the first or after the last, theirs.
      const int64_t pos = (int64_t{2 * i + 1} * kCells - side) * 256 / (2 * side);  // in cells
      if (pos <= 0) {
        weight[i] = {0, 0};
      } else if (pos >= (kCells - 1) * 256) {
        weight[i] = {kCells - 1, 0};
      } else {
        weight[i] = {static_cast<int>(pos / 256), static_cast<int>(pos % 256)};
      }
    }
  };
  layout(height, cellOfRow_, rowWeight_);
  layout(width, cellOfColumn_, columnWeight_);
  gain_.fill(kUnitGain);
}

LightChange LightField::measure(const uint8_t* frame, std::ptrdiff_t stride,
                                const uint16_t* background, const uint8_t* lastMask,
                                int32_t* expected) {
  // log2 of each level in 1/kLogSteps of an octave: a ratio is a difference.
  static const std::array<int, 256> logOf = [] {
    std::array<int, 256> table{};
    for (int v = 1; v < 256; ++v)
      table[v] = static_cast<int>(std::lround(std::log2(v) * kLogSteps));
    return table;
  }();
  for (auto& h : ratios_)
    h.fill(0);
  std::array<uint32_t, kCells * kCells> counted{};
  for (int y = 0; y < height_; ++y) {
    const uint8_t* in = frame + y * stride;
    const uint16_t* b = background + static_cast<size_t>(y) * width_;
    const uint8_t* m = lastMask + static_cast<size_t>(y) * width_;
    const int row = cellOfRow_[y] * kCells;
    for (int x = 0; x < width_; ++x) {
      const int level = (b[x] + kFraction / 2) / kFraction;  // at most 255
      if (m[x] || level < kMinLevel || in[x] < kMinLevel) continue;
      const int cell = row + cellOfColumn_[x];
      ++ratios_[cell][logOf[in[x]] - logOf[level] + kMaxLogRatio];
      ++counted[cell];
    }
  }
  const uint32_t cellPixels = static_cast<uint32_t>(width_ / kCells) * (height_ / kCells);
  std::array<bool, kCells * kCells> measured{};
  std::array<int64_t, kCells * kCells> sorted{};
  size_t n = 0;
  for (int cell = 0; cell < kCells * kCells; ++cell) {
    measured[cell] = counted[cell] * kMinMeasuredDen >= cellPixels * kMinMeasuredNum;
    if (!measured[cell]) continue;
    const int logRatio = medianIndex(ratios_[cell], counted[cell]) - kMaxLogRatio;
    gain_[cell] = static_cast<int64_t>(std::exp2(static_cast<double>(logRatio) / kLogSteps) *
                                       static_cast<double>(kUnitGain));
    sorted[n++] = gain_[cell];
  }
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
  const int64_t typical = n ? sorted[n / 2] : kUnitGain;
  LightChange change = LightChange::Even;
  for (int cell = 0; cell < kCells * kCells; ++cell) {
    if (!measured[cell]) {
      gain_[cell] = typical;  // too few unchanged, lit pixels to tell
    } else if (std::abs(gain_[cell] - typical) * kUnevenDen > typical * kUnevenNum) {
      change = LightChange::Uneven;
    }
  }
  // Each pixel's gain, bilinear between the cells' centres, times its background.
  for (int y = 0; y < height_; ++y) {
    const Weight& wy = rowWeight_[y];
    const int nextRow = wy.first + 1 < kCells ? wy.first + 1 : wy.first;
    int64_t rowGain[kCells];
    for (int c = 0; c < kCells; ++c) {
      rowGain[c] = (gain_[wy.first * kCells + c] * (256 - wy.second) +
                    gain_[nextRow * kCells + c] * wy.second) >>
                   8;
    }
    const uint16_t* b = background + static_cast<size_t>(y) * width_;
    int32_t* e = expected + static_cast<size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) {
      const Weight& wx = columnWeight_[x];
      const int next = wx.first + 1 < kCells ? wx.first + 1 : wx.first;
      const int64_t g = (rowGain[wx.first] * (256 - wx.second) + rowGain[next] * wx.second) >> 8;
      e[x] = static_cast<int32_t>((b[x] * g) >> kGainBits);
    }
  }
  return change;
}

}  // namespace sw::detection
