/*
 * Generates a test video picture in memory and hands it out as live frames or JPEG stills. A still
 * background (the scene chosen by source and channel, a grey ramp and three text lines) is drawn
 * once, passed pixel by pixel through PictureAdjust, and cached until set or setFrameSize changes
 * something. Each renderFrame copies that cache, advances the counter and draws a moving disc and
 * two text lines in colours run through the same adjustment. Fault counts loaded at connect are
 * spent by signalStatus and captureStill and written back after each use.
 */
#include "platform/capture/synthetic_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <thread>

#include "common/automation_date.h"
#include "common/automation_error.h"
#include "platform/capture/video_standards.h"

namespace sw::capture {
namespace {

struct Rgb {
  int r, g, b;
};

// A 5 x 7 pixel font for the picture's captions: digits, capitals and a few signs; small
// letters are drawn as capitals, anything else as "?".
struct Glyph {
  char c;
  uint8_t rows[7];  // bit 4 is the left column
};
constexpr Glyph kGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

// Lower-case ASCII letters fold to capitals. Characters missing from kGlyphs, and any code of 128
// or above, fall back to the '?' glyph; a negative char becomes such a code after the cast.
const Glyph& glyphFor(char c) {
  // Built on the first call. Slot i holds the glyph for code i, or null; a character listed twice
  // in kGlyphs would keep its later entry.
  static const auto table = [] {
    std::array<const Glyph*, 128> t{};
    for (const Glyph& g : kGlyphs)
      t[static_cast<unsigned char>(g.c)] = &g;
    return t;
  }();
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 'a' + 'A');
  const Glyph* g = u < 128 ? table[u] : nullptr;
  return g ? *g : *table['?'];
}

// Rounds before clamping: -3.6 gives 0, 127.5 gives 128 and 300.2 gives 255.
uint8_t clampByte(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// The picture settings as a card's video decoder applies them: hue turns the colour around
// the grey axis, saturation scales the colour, contrast scales around mid-grey and brightness
// shifts; 128 leaves each unchanged. Hue and saturation make one linear map of red, green and
// blue, kept as fixed-point tables; contrast and brightness one table of levels.
class PictureAdjust {
 public:
  // With hue and saturation at 128, angle is 0, c is 1 and sn is 0. A unit of red gives y 0.299
  // and v0 0.701, so red 1, blue 0 and green 0: an identity map. Saturation 0 makes c and sn 0, so
  // every output equals y, the input's luma as grey.
  explicit PictureAdjust(const std::array<int32_t, kVideoSettingCount>& s) {
    auto at = [&](VideoSetting v) { return static_cast<double>(s[static_cast<size_t>(v)]); };
    const double angle = (at(VideoSetting::Hue) - 128.0) / 128.0 * std::numbers::pi;
    const double saturation = std::max(0.0, at(VideoSetting::Saturation) / 128.0);
    const double c = std::cos(angle) * saturation, sn = std::sin(angle) * saturation;
    // Columns: the output red, green, blue of a unit of input red, green, blue.
    double m[3][3];
    for (int in = 0; in < 3; ++in) {
      const double r = in == 0, g = in == 1, b = in == 2;
      const double y = 0.299 * r + 0.587 * g + 0.114 * b;
      const double u0 = b - y, v0 = r - y;
      const double red = y + u0 * sn + v0 * c, blue = y + u0 * c - v0 * sn;
      m[0][in] = red;
      // Green is solved from the luma sum, so the output keeps the input's luma under any hue and
      // saturation.
      m[1][in] = (y - 0.299 * red - 0.114 * blue) / 0.587;
      m[2][in] = blue;
    }
    // Each entry is input level v's share of one output in 16.16 fixed point, so each output
    // channel of a pixel costs three lookups and two additions.
    for (int out = 0; out < 3; ++out)
      for (int in = 0; in < 3; ++in)
        for (int v = 0; v < 256; ++v)
          mix_[out][in][v] = static_cast<int32_t>(std::lround(m[out][in] * v * kOne));
    const double contrast = std::max(0.0, at(VideoSetting::Contrast) / 128.0);
    const double brightness = at(VideoSetting::Brightness) - 128.0;
    // Index x stands for mixed value x + kLowest. At contrast and brightness 128 this is a plain
    // clamp, so a mixed 300 (x 1324) gives 255. At contrast 256 a mixed 100 becomes 72.
    for (int x = 0; x < kLevels; ++x)
      level_[x] = clampByte((x + kLowest - 128.0) * contrast + 128.0 + brightness);
  }

  // Arguments come in the buffer's blue, green, red order, so a pixel's bytes can be passed as
  // they lie. All three outputs are computed from the original values before any is written.
  void apply(uint8_t& b, uint8_t& g, uint8_t& r) const {
    const int red = lookUp(0, r, g, b), green = lookUp(1, r, g, b), blue = lookUp(2, r, g, b);
    r = static_cast<uint8_t>(red), g = static_cast<uint8_t>(green), b = static_cast<uint8_t>(blue);
  }
  // Each channel is clamped into a byte first, so out-of-range colours are adjusted as their
  // nearest byte values.
  Rgb apply(Rgb c) const {
    uint8_t b = clampByte(c.b), g = clampByte(c.g), r = clampByte(c.r);
    apply(b, g, r);
    return {r, g, b};
  }

 private:
  static constexpr int32_t kOne = 1 << 16;
  // Mixed values lie within about -2.5 to +3.5 times full scale at the strongest saturation.
  static constexpr int kLowest = -1024;
  static constexpr int kLevels = 2560;

  int lookUp(int out, uint8_t r, uint8_t g, uint8_t b) const {
    const int32_t sum = mix_[out][0][r] + mix_[out][1][g] + mix_[out][2][b];
    // Adding half a unit before shifting rounds the 16.16 sum to the nearest level. The clamp puts
    // any sum beyond the table's range on its end entries.
    const int x = std::clamp(((sum + kOne / 2) >> 16) - kLowest, 0, kLevels - 1);
    return level_[x];
  }

  int32_t mix_[3][3][256];
  uint8_t level_[kLevels];
};

// Glyphs are 5 x 7 dots: 6 dots from one to the next, 10 from one line to the next.
constexpr int kGlyphAdvance = 6;
constexpr int kLineHeight = 10;

class Canvas {
 public:
  Canvas(uint8_t* pixels, int32_t width, int32_t height) : p_(pixels), w_(width), h_(height) {}

  // Clips the half-open rectangle to the canvas, so parts off the edge are skipped and an empty or
  // inverted rectangle draws nothing. Channels are cast to bytes, so callers pass 0 to 255.
  void fill(int x0, int y0, int x1, int y1, Rgb c) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, w_), y1 = std::min(y1, h_);
    for (int y = y0; y < y1; ++y) {
      uint8_t* px = p_ + (static_cast<size_t>(y) * w_ + x0) * 3;
      for (int x = x0; x < x1; ++x, px += 3) {
        px[0] = static_cast<uint8_t>(c.b);
        px[1] = static_cast<uint8_t>(c.g);
        px[2] = static_cast<uint8_t>(c.r);
      }
    }
  }
  // Each row dy is drawn with half-width floor(sqrt(r² - dy²)). Radius 3 gives rows 1, 5, 5, 7, 5,
  // 5, 1 pixels wide.
  void disc(int cx, int cy, int radius, Rgb c) {
    for (int dy = -radius; dy <= radius; ++dy) {
      const int half = static_cast<int>(std::sqrt(double(radius * radius - dy * dy)));
      fill(cx - half, cy + dy, cx + half + 1, cy + dy + 1, c);
    }
  }
  // Text on a box of `back`, glyphs `scale` pixels a dot, from the top-left corner (x, y).
  void text(int x, int y, int scale, const std::string& s, Rgb fore, Rgb back) {
    // The box reaches one dot past the text on the left and right, and one dot above and below the
    // seven rows. At scale 2, "AB" at x gets a box from x - 2 to x + 26.
    const int advance = kGlyphAdvance * scale;
    fill(x - scale, y - scale, x + advance * static_cast<int>(s.size()) + scale, y + 8 * scale,
         back);
    for (size_t i = 0; i < s.size(); ++i) {
      const Glyph& g = glyphFor(s[i]);
      const int left = x + static_cast<int>(i) * advance;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g.rows[row] & (0x10 >> col))
            fill(left + col * scale, y + row * scale, left + (col + 1) * scale,
                 y + (row + 1) * scale, fore);
    }
  }

 private:
  uint8_t* p_;
  int32_t w_, h_;
};

// Maps degrees to a fully saturated colour whose strongest channel is level, one case per
// 60-degree sector. The double fmod brings any angle, negatives included, into [0, 360): -30
// becomes 330, giving h 5.5, sector 5 and x 0.5, so level 200 gives {200, 0, 100}.
Rgb hueColour(double degrees, double level) {
  const double h = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0) / 60.0;
  const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0:
      r = 1, g = x;
      break;
    case 1:
      r = x, g = 1;
      break;
    case 2:
      g = 1, b = x;
      break;
    case 3:
      g = x, b = 1;
      break;
    case 4:
      r = x, b = 1;
      break;
    default:
      r = 1, b = x;
      break;
  }
  return {static_cast<int>(r * level), static_cast<int>(g * level), static_cast<int>(b * level)};
}

// Colour bars at 75 %: white, yellow, cyan, green, magenta, red, blue.
constexpr Rgb kBars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                          {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The device's own texts stand in one block in the middle of the picture, each line centred
// and at most half the picture wide: the captions go to its corners and edges (the camera's
// name, date and time at the top left, top right and bottom right; a thumbnail's down its left
// side), where the texts would be drawn over.
constexpr int kTextLines = 5;  // the camera, its input, its format; the frame, the time
void textLine(Canvas& canvas, int32_t width, int32_t height, int index, std::string text, Rgb fore,
              Rgb back) {
  const int scale = std::max(1, height / 240);
  const int advance = kGlyphAdvance * scale, line = kLineHeight * scale;
  const size_t most = static_cast<size_t>(std::max(1, width / 2 / advance));
  if (text.size() > most) text.resize(most);
  const int top = height / 2 - kTextLines * line / 2 + index * line + scale;
  // Truncation keeps the text within half the width, so left is about a quarter of the width or
  // more.
  const int left = (width - advance * static_cast<int>(text.size())) / 2;
  canvas.text(left, top, scale, text, fore, back);
}

}  // namespace

// With no block given, the device sleeps on the calling thread; the fault file comes from the
// environment's home.
SyntheticDevice::SyntheticDevice(std::string label, const DeviceEnvironment& environment,
                                 Block block)
    : label_(std::move(label)),
      environment_(environment),
      block_(block ? std::move(block)
                   : Block([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); })),
      file_(environment.home) {
  // Composite 1, NTSC M, tuner M/N, channel 4, neutral picture.
  settings_ = {1, 1, 8, 4, 0, 128, 128, 128, 128};
}

std::string SyntheticDevice::version() const {
  return "Snapwatch synthetic video 1.0";
}

void SyntheticDevice::set(VideoSetting setting, int32_t value) {
  int32_t& slot = settings_[static_cast<size_t>(setting)];
  // Only a real change drops the cached background; setting the same value again keeps it.
  if (slot != value) backgroundValid_ = false;
  slot = value;
}

int32_t SyntheticDevice::get(VideoSetting setting) const {
  return settings_[static_cast<size_t>(setting)];
}

void SyntheticDevice::setFrameSize(int32_t width, int32_t height) {
  // Both sides must lie in kMinSide..kMaxSide inclusive: 16 x 4096 is accepted, 15 x 240 refused.
  if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide) {
    raiseError(kErrInvalidCall, "The synthetic device cannot make a picture of " +
                                    std::to_string(width) + " x " + std::to_string(height) +
                                    " pixels");
  }
  if (width != width_ || height != height_) backgroundValid_ = false;
  width_ = width;
  height_ = height;
}

void SyntheticDevice::connect() {
  // Every connect reloads the counts, replacing those left in memory with what the file now holds.
  // The frame counter, size and cached background stay as they were.
  faults_ = file_.faults();
  connected_ = true;
}

void SyntheticDevice::disconnect() {
  connected_ = false;
}

// The member pointer picks which counter to spend. All counts are written back at once, so a later
// connect reads only what is left.
void SyntheticDevice::spendFault(int32_t SyntheticFaults::*count) {
  --(faults_.*count);
  file_.writeCountsLeft(faults_);
}

int32_t SyntheticDevice::signalStatus() {
  // A disconnected device reads poor without spending a count.
  if (!connected_) return kSignalPoor;
  // Each poor read spends one count: with 2, the calls give poor, poor, then good.
  if (faults_.poorSignalReads > 0) {
    spendFault(&SyntheticFaults::poorSignalReads);
    return kSignalPoor;
  }
  return kSignalGood;
}

void SyntheticDevice::captureStill(const std::filesystem::path& path, int32_t quality) {
  if (!connected_) raiseError(kErrInvalidCall, "The synthetic device is not connected");
  // The delay is never counted down; it applies to every capture while the file holds it.
  if (faults_.captureDelayMs > 0) block_(std::chrono::milliseconds(faults_.captureDelayMs));
  // The frame is rendered and counted before the missing-file check, so a skipped file still
  // advances the counter.
  const BgrPicture picture = renderFrame();
  if (faults_.missingFiles > 0) {
    spendFault(&SyntheticFaults::missingFiles);
    return;
  }
  writeJpegFile(path, picture, quality);
}

bool SyntheticDevice::latestFrame(VideoFrame& frame) {
  if (!connected_) return false;
  const BgrPicture picture = renderFrame();
  frame.width = picture.width;
  frame.height = picture.height;
  // With stride width * 3 this copies the whole picture. The sequence is the counter after
  // rendering, so a fresh device's first frame is 1.
  frame.bgr.assign(picture.pixels, picture.pixels + picture.stride * picture.height);
  frame.sequence = static_cast<uint64_t>(frame_);
  return true;
}

void SyntheticDevice::renderBackground() {
  const size_t bytes = static_cast<size_t>(width_) * height_ * 3;
  background_.assign(bytes, 0);
  Canvas canvas(background_.data(), width_, height_);
  auto at = [&](VideoSetting v) { return settings_[static_cast<size_t>(v)]; };
  const int32_t source = at(VideoSetting::Source);
  const int32_t channel = at(VideoSetting::Channel);
  // The scene fills the top two thirds (320 of 480 rows) and the grey ramp the rest.
  const int barsBottom = height_ * 2 / 3;

  // The scene: the tuner shows horizontal bands whose colours follow the channel, the
  // composite inputs colour bars in an order of their own, S-video a colour wheel, FM nothing.
  switch (source) {
    case 0:
      // Each band's hue is channel * 47 + band * 45 degrees, so a new channel shifts every band.
      for (int band = 0; band < 8; ++band)
        canvas.fill(0, barsBottom * band / 8, width_, barsBottom * (band + 1) / 8,
                    hueColour(channel * 47.0 + band * 45.0, 200));
      break;
    case 1:
    case 2:
    case 3: {
      // The + 7 keeps the shift non-negative, since % keeps a negative channel's sign. Source 2
      // with channel -3 gives (2 - 3 + 7) % 7 = 6, so bar 0 shows kBars[6].
      const int shift = ((source - 1) * 2 + channel % 7 + 7) % 7;
      for (int bar = 0; bar < 7; ++bar)
        canvas.fill(width_ * bar / 7, 0, width_ * (bar + 1) / 7, barsBottom,
                    kBars[(bar + shift) % 7]);
      break;
    }
    case 4:
      for (int x = 0; x < width_; ++x)
        canvas.fill(x, 0, x + 1, barsBottom, hueColour(360.0 * x / width_ + channel * 10.0, 220));
      break;
    default:
      canvas.fill(0, 0, width_, barsBottom, {16, 16, 24});
      break;
  }
  // A grey ramp below shows brightness and contrast.
  for (int x = 0; x < width_; ++x) {
    // Runs from 0 at the left column to 255 at the right; max keeps the divisor at least 1.
    const int level = 255 * x / std::max(1, width_ - 1);
    canvas.fill(x, barsBottom, x + 1, height_, {level, level, level});
  }

  const Rgb white{235, 235, 235}, black{16, 16, 16};
  std::string format = videoFormatName(at(VideoSetting::Format));
  // Unknown formats and sources fall back to their number, as in "FORMAT 256".
  if (format.empty()) format = "FORMAT " + std::to_string(at(VideoSetting::Format));
  std::string sourceName = videoSourceName(source);
  if (sourceName.empty()) sourceName = "INPUT " + std::to_string(source);
  textLine(canvas, width_, height_, 0, upper(label_), white, black);
  textLine(canvas, width_, height_, 1,
           upper(sourceName) + " CH " + std::to_string(channel) + " FT " +
               std::to_string(at(VideoSetting::FineTune)),
           white, black);
  textLine(canvas, width_, height_, 2, format, white, black);

  // The adjustment covers scene, ramp and text alike, so renderFrame adjusts only what it draws on
  // top.
  const PictureAdjust adjust(settings_);
  for (size_t i = 0; i < bytes; i += 3)
    adjust.apply(background_[i], background_[i + 1], background_[i + 2]);
  backgroundValid_ = true;
}

BgrPicture SyntheticDevice::renderFrame() {
  if (!backgroundValid_) renderBackground();
  // Copying the cache each frame keeps the previous disc and text from carrying over.
  frameBuffer_ = background_;
  // Counted before drawing, so the first frame reads FRAME 000001.
  ++frame_;
  Canvas canvas(frameBuffer_.data(), width_, height_);
  const PictureAdjust adjust(settings_);

  // At 480 rows the radius is 40. cx swings by width / 2 - radius around the middle, so the disc
  // reaches at most the side edges. Frame 1 at 640 x 480 is centred at (416, 390).
  const int radius = std::max(3, height_ / 12);
  const double t = static_cast<double>(frame_);
  const int cx = width_ / 2 + static_cast<int>((width_ / 2 - radius) * std::sin(t * 0.35));
  const int cy = height_ / 2 + static_cast<int>((height_ / 3) * std::sin(t * 0.22 + 1.0));
  canvas.disc(cx, cy, radius, adjust.apply(Rgb{255, 140, 0}));

  char counter[32];
  std::snprintf(counter, sizeof counter, "FRAME %06lld", static_cast<long long>(frame_));
  // Without a clock the time line is empty.
  const std::string time =
      environment_.clock ? formatDate(environment_.clock->now(), "yyyy-mm-dd hh:nn:ss") : "";
  const Rgb white = adjust.apply(Rgb{235, 235, 235}), black = adjust.apply(Rgb{16, 16, 16});
  textLine(canvas, width_, height_, 3, counter, white, black);
  textLine(canvas, width_, height_, 4, time, white, black);
  // The picture points into frameBuffer_, with rows of width * 3 bytes.
  return {frameBuffer_.data(), width_, height_, static_cast<size_t>(width_) * 3};
}

}  // namespace sw::capture
