/*
 * Checks LightField on 160 x 120 textured backgrounds. Each case builds a frame and a last-frame
 * mask from the background, then compares the returned LightChange and the expected picture
 * against the frame. Even gains, an object, and a masked cell must all be taken out within 2 %. A
 * corner lamp must be reported as uneven, and a frame too dark to measure must still give Even.
 */
#include "camera_service/detection/light_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace sw::detection {
namespace {

constexpr int kWidth = 160, kHeight = 120;

// A textured background of levels 60 to 159.
int backgroundLevel(int x, int y) {
  // A texture gives every cell many different levels, so each cell's median ratio rests on many
  // pixels.
  return 60 + (x * 7 + y * 13) % 100;
}

struct LightCase {
  const char* name;
  // The frame's level at (x, y) from the background's; whether the pixel changed last frame.
  std::function<double(int x, int y, int level)> frame;
  std::function<bool(int x, int y)> masked;
  LightChange change;
  // Where the expected picture must match the frame within 2 %: everywhere but the object.
  std::function<bool(int x, int y)> matches;
  // With 5, the background's levels are 12 to 31.
  int darker = 1;  // the background's levels divided by this
};

TEST(LightField, TheLightsChangeIsTakenOutAndAnUnevenOneIsTold) {
  const auto none = [](int, int) { return false; };
  const auto everywhere = [](int, int) { return true; };
  // A bright object over a third of the cell at the top left (40 x 30 pixels).
  const auto object = [](int x, int y) { return x < 13 && y < 30; };
  const auto lampFalloff = [](int x, int y) {
    const double dx = x / double(kWidth), dy = y / double(kHeight);
    // The falloff is 3 at the top left corner and 1 + 2 / 41, about 1.05, at the far corner. With
    // the factor 0.7 below, the gain runs from about 2.1 down to 0.73.
    return 1 + 2 / (1 + 20 * (dx * dx + dy * dy));
  };
  const LightCase cases[] = {
      {"unchanged", [](int, int, int l) { return l; }, none, LightChange::Even, everywhere},
      {"brighter by half", [](int, int, int l) { return l * 1.5; }, none, LightChange::Even,
       everywhere},
      {"darker by a third", [](int, int, int l) { return l * 2 / 3.0; }, none, LightChange::Even,
       everywhere},
      {"a lamp in the corner",
       [&](int x, int y, int l) { return std::min(255.0, l * lampFalloff(x, y) * 0.7); }, none,
       LightChange::Uneven, none},
      {"an object over a third of a cell",
       [&](int x, int y, int l) { return object(x, y) ? 250 : l; }, none, LightChange::Even,
       [&](int x, int y) { return !object(x, y); }},
      {"a whole cell changed that had changed before",
       [](int x, int y, int l) { return x < 40 && y < 30 ? 255 - l : l; },
       [](int x, int y) { return x < 40 && y < 30; }, LightChange::Even,
       [](int x, int y) { return !(x < 40 && y < 30); }},
      {"dark, and darker: no ratio told", [](int, int, int l) { return l / 10; }, none,
       LightChange::Even, none, 5},
  };
  std::vector<uint16_t> background(kWidth * kHeight);
  std::vector<uint8_t> frame(kWidth * kHeight), mask(kWidth * kHeight);
  std::vector<int32_t> expected(kWidth * kHeight);
  for (const LightCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int i = y * kWidth + x;
        const int level = backgroundLevel(x, y) / c.darker;
        // Stored in 1/kBackgroundFraction of a level, as measure() expects.
        background[i] = static_cast<uint16_t>(level * kBackgroundFraction);
        frame[i] = static_cast<uint8_t>(std::lround(c.frame(x, y, level)));
        mask[i] = c.masked(x, y) ? 255 : 0;
      }
    }
    LightField light;
    light.resize(kWidth, kHeight);
    // The frame has no row padding, so its stride is kWidth.
    EXPECT_EQ(light.measure(frame.data(), kWidth, background.data(), mask.data(), expected.data()),
              c.change);
    int mismatched = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int i = y * kWidth + x;
        const double e = expected[i] / double(kBackgroundFraction);
        // Allowed: one level plus 2 % of the frame's level.
        if (c.matches(x, y) && std::abs(e - frame[i]) > 1 + 0.02 * frame[i]) ++mismatched;
      }
    }
    EXPECT_EQ(mismatched, 0);
  }
}

}  // namespace
}  // namespace sw::detection
