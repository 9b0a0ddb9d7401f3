#include "camera_service/detection/motion_detector.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "camera_service/detection/light_field.h"

namespace sw::detection {
namespace {

using std::chrono::milliseconds;

// The background and the noise are kept in 1/256 of a grey level.
constexpr int kFraction = kBackgroundFraction;
constexpr int kBlock = 8;  // noise blocks are kBlock x kBlock pixels
constexpr int kMinFrameSide = kBlock;
constexpr int kMaxFrameSide = 1024;

// How fast the background follows the picture: unchanged pixels, changed pixels, and every
// pixel while it is learnt again.
constexpr milliseconds kBackgroundTime{2000};
constexpr milliseconds kChangedTime{30000};
constexpr milliseconds kLearningTime{200};
// The time step assumed for a first frame, and the bounds of any step (a late frame does not
// pull the background all the way).
constexpr milliseconds kFirstStep{100};
constexpr milliseconds kMaxStep{1000};

// A pixel has changed beyond this many times its block's median difference: about 3.4 standard
// deviations of Gaussian noise, whose median absolute value is 0.67 of one.
constexpr int kNoiseFactor = 5;
constexpr int kInitialNoise = 3 * kFraction / 2;
constexpr int kMinNoise = kFraction / 4;
constexpr int kMaxNoise = 64 * kFraction;
// The noise estimate moves by at most 1/kNoiseRate of itself per frame (faster while learning).
constexpr int kNoiseRate = 16;
constexpr int kLearningNoiseRate = 4;
// A block with fewer unchanged pixels than this keeps its estimate for the frame.
constexpr int kMinNoiseSamples = 8;

// A changed pixel counts with at least this many changed neighbours of eight.
constexpr int kMinNeighbours = 4;

// More than this share of the whole picture changed in one frame: the light changed.
constexpr int kGlobalChangeNum = 1, kGlobalChangeDen = 2;
// While learning, a frame is still when less than this share changed; learning ends after
// kSettleTime of still frames.
constexpr int kStillNum = 1, kStillDen = 50;
constexpr milliseconds kSettleTime{500};

// The per-frame weight, in 1/65536, of a new frame for a background that follows in `tau`.
int32_t weight(milliseconds step, milliseconds tau) {
  const int64_t w = step.count() * 65536 / std::max<int64_t>(tau.count(), 1);
  return static_cast<int32_t>(std::clamp<int64_t>(w, 1, 65536));
}

// The median of a histogram of offsets from -255 to 255.
int medianOffset(const std::array<uint32_t, 511>& histogram, uint32_t count) {
  uint32_t seen = 0;
  for (int i = 0; i < 511; ++i) {
    seen += histogram[i];
    if (2 * seen >= count) return i - 255;
  }
  return 0;
}

}  // namespace

DetectionSettings clampedSettings(DetectionSettings s) {
  if (!(s.threshold >= 0.0001)) s.threshold = 0.0001;  // NaN too
  if (s.threshold > 1) s.threshold = 1;
  s.minFrames = std::clamp(s.minFrames, 1, 100);
  s.quietTime = std::clamp<milliseconds>(s.quietTime, milliseconds{0}, std::chrono::hours(1));
  return s;
}

struct MotionDetector::State {
  DetectionSettings settings;

  int width = 0, height = 0;
  int pictureWidth = 0, pictureHeight = 0;
  int blocksX = 0, blocksY = 0;
  std::vector<uint16_t> background;  // per pixel, in 1/kFraction levels
  std::vector<int32_t> noise;        // per block: the median difference, 1/kFraction levels
  std::vector<int32_t> limit;        // per block: this frame's smallest change
  std::vector<uint16_t> samples;     // per block: unchanged pixels this frame
  std::vector<uint16_t> aboveNoise;  // per block: of those, the ones above the noise
  std::vector<uint8_t> inArea;       // per pixel: 1 inside a detection area
  uint32_t areaPixels = 0;
  bool areasStale = true;
  std::vector<uint8_t> raw;   // per pixel: 1 changed, before the neighbour rule
  std::vector<uint8_t> mask;  // per pixel: 255 counted as changed
  LightField light;
  std::vector<int32_t> expected;  // per pixel: the background in this frame's light
  bool lightChanged = false;      // in one part of the picture more than in the rest

  bool started = false;
  Clock::time_point lastTime;
  bool learning = false;
  Clock::time_point learningSince;
  std::optional<Clock::time_point> stillSince;

  EventGate gate;
  FrameVerdict last;

  void resize(const GreyFrame& f);
  void mapAreas();
  void startLearning(const GreyFrame& f, Clock::time_point t);
  // Compares the frame with the background: raw changes, noise counts; the changed share of
  // the whole picture, in pixels.
  uint32_t compare(const GreyFrame& f);
  // Applies the neighbour rule; the changed pixels inside the areas.
  uint32_t filter();
  void adapt(const GreyFrame& f, milliseconds step);
  void learnNoise();
  FrameVerdict decide(uint32_t changedInAreas, Clock::time_point t);
};

void MotionDetector::State::resize(const GreyFrame& f) {
  width = f.width;
  height = f.height;
  pictureWidth = f.pictureWidth;
  pictureHeight = f.pictureHeight;
  blocksX = (width + kBlock - 1) / kBlock;
  blocksY = (height + kBlock - 1) / kBlock;
  const size_t pixels = static_cast<size_t>(width) * height;
  const size_t blocks = static_cast<size_t>(blocksX) * blocksY;
  background.assign(pixels, 0);
  noise.assign(blocks, kInitialNoise);
  limit.assign(blocks, 0);
  samples.assign(blocks, 0);
  aboveNoise.assign(blocks, 0);
  raw.assign(pixels, 0);
  mask.assign(pixels, 0);
  expected.assign(pixels, 0);
  light.resize(width, height);
  areasStale = true;
}

void MotionDetector::State::mapAreas() {
  inArea.assign(static_cast<size_t>(width) * height, 0);
  areaPixels = 0;
  if (settings.areas.empty()) {
    std::fill(inArea.begin(), inArea.end(), 1);
    areaPixels = static_cast<uint32_t>(inArea.size());
    areasStale = false;
    return;
  }
  // Picture coordinates to frame pixels: every frame pixel the rectangle touches.
  auto scaled = [](int64_t v, int frameSide, int pictureSide, bool up) {
    const int64_t num = std::clamp<int64_t>(v, 0, pictureSide) * frameSide;
    return static_cast<int>(up ? (num + pictureSide - 1) / pictureSide : num / pictureSide);
  };
  for (const Area& a : settings.areas) {
    if (a.width <= 0 || a.height <= 0) continue;
    const int x0 = scaled(a.x, width, pictureWidth, false);
    const int x1 = scaled(int64_t{a.x} + a.width, width, pictureWidth, true);
    const int y0 = scaled(a.y, height, pictureHeight, false);
    const int y1 = scaled(int64_t{a.y} + a.height, height, pictureHeight, true);
    for (int y = y0; y < y1; ++y)
      std::fill(inArea.begin() + y * width + x0, inArea.begin() + y * width + x1, 1);
  }
  for (uint8_t v : inArea)
    areaPixels += v;
  areasStale = false;
}

void MotionDetector::State::startLearning(const GreyFrame& f, Clock::time_point t) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = f.pixels + y * f.stride;
    uint16_t* b = background.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x)
      b[x] = static_cast<uint16_t>(in[x] * kFraction);
  }
  learning = true;
  learningSince = t;
  stillSince.reset();
  gate.restartCount();
}

uint32_t MotionDetector::State::compare(const GreyFrame& f) {
  // The change of light, taken out of every pixel's difference: a smooth gain over the picture
  // (light and exposure multiply brightness; a lamp lights its side more), then an offset, the
  // median of what remains.
  lightChanged = light.measure(f.pixels, f.stride, background.data(), mask.data(),
                               expected.data()) == LightChange::Uneven;
  const uint32_t pixels = static_cast<uint32_t>(width) * height;
  std::array<uint32_t, 511> offsets{};
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = f.pixels + y * f.stride;
    const int32_t* e = expected.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x)
      offsets[std::clamp(in[x] - (e[x] + kFraction / 2) / kFraction, -255, 255) + 255]++;
  }
  const int offset = medianOffset(offsets, pixels) * kFraction;

  for (size_t i = 0; i < noise.size(); ++i)
    limit[i] = std::max(kMinPixelChange * kFraction, kNoiseFactor * noise[i]);
  std::fill(samples.begin(), samples.end(), 0);
  std::fill(aboveNoise.begin(), aboveNoise.end(), 0);

  uint32_t changed = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = f.pixels + y * f.stride;
    const int32_t* e = expected.data() + static_cast<size_t>(y) * width;
    uint8_t* r = raw.data() + static_cast<size_t>(y) * width;
    const size_t blockRow = static_cast<size_t>(y / kBlock) * blocksX;
    for (int x = 0; x < width; ++x) {
      const size_t block = blockRow + x / kBlock;
      const int d = std::abs(in[x] * kFraction - e[x] - offset);
      const bool isChanged = d > limit[block];
      r[x] = isChanged;
      changed += isChanged;
      // While learning every pixel tells the noise; afterwards only unchanged ones, so that an
      // object in the block does not pass for noise.
      if (!isChanged || learning) {
        ++samples[block];
        aboveNoise[block] += d > noise[block];
      }
    }
  }
  return changed;
}

uint32_t MotionDetector::State::filter() {
  uint32_t inAreas = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* up = y > 0 ? raw.data() + static_cast<size_t>(y - 1) * width : nullptr;
    const uint8_t* row = raw.data() + static_cast<size_t>(y) * width;
    const uint8_t* down =
        y + 1 < height ? raw.data() + static_cast<size_t>(y + 1) * width : nullptr;
    uint8_t* m = mask.data() + static_cast<size_t>(y) * width;
    const uint8_t* area = inArea.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      if (!row[x]) {
        m[x] = 0;
        continue;
      }
      const int l = x > 0 ? x - 1 : x, r = x + 1 < width ? x + 1 : x;
      // The column sums of three rows; the pixel itself and doubled edge columns subtracted.
      int n = -1;
      for (const uint8_t* p : {up, row, down}) {
        if (!p) continue;
        n += p[x] + (l != x ? p[l] : 0) + (r != x ? p[r] : 0);
      }
      const bool counts = n >= kMinNeighbours;
      m[x] = counts ? 255 : 0;
      inAreas += counts & area[x];
    }
  }
  return inAreas;
}

void MotionDetector::State::adapt(const GreyFrame& f, milliseconds step) {
  const int32_t still = weight(step, learning ? kLearningTime : kBackgroundTime);
  const int32_t moving = learning ? still : weight(step, kChangedTime);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = f.pixels + y * f.stride;
    uint16_t* b = background.data() + static_cast<size_t>(y) * width;
    const uint8_t* m = mask.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int32_t d = in[x] * kFraction - b[x];
      const int32_t w = m[x] ? moving : still;
      // Rounded toward the frame, so that a small difference still moves the background.
      const int32_t move = static_cast<int32_t>((int64_t{d} * w + (d > 0 ? 65535 : 0)) >> 16);
      b[x] = static_cast<uint16_t>(b[x] + move);
    }
  }
}

void MotionDetector::State::learnNoise() {
  const int rate = learning ? kLearningNoiseRate : kNoiseRate;
  for (size_t i = 0; i < noise.size(); ++i) {
    const int n = samples[i];
    if (n < kMinNoiseSamples) continue;
    // Above the median for more than half of the samples: the estimate is too low.
    const int excess = 2 * aboveNoise[i] - n;
    int32_t step = static_cast<int32_t>(int64_t{noise[i]} * excess / (int64_t{n} * rate));
    if (step == 0 && excess != 0) step = excess > 0 ? 1 : -1;
    noise[i] = std::clamp(noise[i] + step, kMinNoise, kMaxNoise);
  }
}

FrameVerdict MotionDetector::State::decide(uint32_t changedInAreas, Clock::time_point t) {
  FrameVerdict v;
  v.threshold = settings.threshold;
  v.score = areaPixels ? static_cast<double>(changedInAreas) / areaPixels : 0.0;
  v.learning = learning;
  const EventGate::Step step = gate.next(!learning && v.score > settings.threshold, t,
                                         settings.minFrames, settings.quietTime);
  v.event = step.event;
  v.value = step.value;
  return v;
}

MotionDetector::MotionDetector(DetectionSettings settings) : state_(std::make_unique<State>()) {
  state_->settings = clampedSettings(std::move(settings));
}

MotionDetector::~MotionDetector() = default;

void MotionDetector::setSettings(DetectionSettings settings) {
  state_->settings = clampedSettings(std::move(settings));
  state_->areasStale = true;
  state_->gate.restartCount();
}

const DetectionSettings& MotionDetector::settings() const {
  return state_->settings;
}

FrameVerdict MotionDetector::feed(const GreyFrame& f, Clock::time_point t) {
  if (!f.pixels || f.width < kMinFrameSide || f.height < kMinFrameSide || f.width > kMaxFrameSide ||
      f.height > kMaxFrameSide || f.stride < f.width || f.pictureWidth < f.width ||
      f.pictureHeight < f.height) {
    throw std::invalid_argument("a grey frame of 8 x 8 to 1024 x 1024 pixels, within its picture");
  }
  State& s = *state_;
  if (s.started && t < s.lastTime) {
    FrameVerdict v = s.last;
    v.event = false;
    return v;
  }
  milliseconds step = kFirstStep;
  if (!s.started || f.width != s.width || f.height != s.height ||
      f.pictureWidth != s.pictureWidth || f.pictureHeight != s.pictureHeight) {
    s.resize(f);
    s.startLearning(f, t);
  } else if (t - s.lastTime > kRelearnAfterGap) {
    s.startLearning(f, t);
  } else {
    step = std::clamp(std::chrono::duration_cast<milliseconds>(t - s.lastTime), milliseconds{1},
                      kMaxStep);
  }
  s.started = true;
  s.lastTime = t;
  if (s.areasStale) s.mapAreas();

  const uint32_t pixels = static_cast<uint32_t>(s.width) * s.height;
  const uint32_t changed = s.compare(f);
  const bool wholePicture =
      uint64_t{changed} * kGlobalChangeDen > uint64_t{pixels} * kGlobalChangeNum;
  if ((wholePicture || s.lightChanged) && !s.learning) {
    // The light changed, not something in the picture: learn it again from this frame.
    s.startLearning(f, t);
    std::fill(s.raw.begin(), s.raw.end(), 0);
  }
  const uint32_t changedInAreas = s.filter();

  if (s.learning) {
    const bool still = uint64_t{changed} * kStillDen < uint64_t{pixels} * kStillNum;
    if (!still) {
      s.stillSince.reset();
    } else if (!s.stillSince) {
      s.stillSince = t;
    }
    if ((s.stillSince && t - *s.stillSince >= kSettleTime) || t - s.learningSince >= kMaxLearning)
      s.learning = false;
  }
  s.learnNoise();
  s.adapt(f, step);
  s.last = s.decide(changedInAreas, t);
  return s.last;
}

const std::vector<uint8_t>& MotionDetector::changedMask() const {
  return state_->mask;
}

int MotionDetector::maskWidth() const {
  return state_->width;
}

int MotionDetector::maskHeight() const {
  return state_->height;
}

}  // namespace sw::detection
