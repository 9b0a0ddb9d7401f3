/*
 * Tests colour text parsing, caption number parsing and CBlendColor's blending through tables of
 * inputs and expected results. A case label goes to EXPECT_EQ's message, so a failure names the
 * input that caused it.
 */
#include "image_library/blend_color.h"

#include <gtest/gtest.h>

namespace sw {
namespace {

TEST(ColorValue, NamesNumbersAndNoColour) {
  // "#1234567" is 0x1234567, and its low 24 bits give 0x234567. "99999999999" wraps in 32 bits
  // before the mask. "-1" and "x#12" start with neither "#" nor a digit and match no name.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      // the names, in any case
      {"black", 0x000000},
      {"white", 0xFFFFFF},
      {"red", 0x0000FF},
      {"Red", 0x0000FF},
      {"green", 0x00FF00},
      {"blue", 0xFF0000},
      {"YELLOW", 0x00FFFF},
      {"magenta", 0xFF00FF},
      {"cyan", 0xFFFF00},
      {"gray", 0x7F7F7F},
      {"darkred", 0x00007F},
      {"darkgreen", 0x007F00},
      {"darkblue", 0x7F0000},
      {"lightbrown", 0x007F7F},
      {"darkmagenta", 0x7F007F},
      {"darkcyan", 0x7F7F00},
      // "#" and hexadecimal digits in either case, blue in the high byte
      {"#0000ff", 0x0000FF},
      {"#0000FF", 0x0000FF},
      {"#ff0000", 0xFF0000},
      {"#12zz", 0x12},
      {"#", 0},
      {"#1234567", 0x234567},
      {"#ffffffffff12", 0xFFFF12},
      // decimal digits up to the first other character
      {"255", 255},
      {"16777215", 0xFFFFFF},
      {"16777216", 0},
      {"12abc", 12},
      {"99999999999", static_cast<int32_t>(99999999999 & 0xFFFFFF)},
      // no colour
      {"", kNoColor},
      {"grey", kNoColor},
      {" red", kNoColor},
      {"red ", kNoColor},
      {"-1", kNoColor},
      {"x#12", kNoColor},
  };
  for (const auto& c : cases)
    EXPECT_EQ(colorValue(c.text), c.value) << c.text;
}

TEST(AttributeNumber, SkipsSignsAndBases) {
  // "-99999999999" saturates and is then negated. "- 5" and "--5" give 0, because after the "-"
  // only "#" or a digit may follow.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"12", 12},
      {"  12", 12},
      {"\t\x01 12", 12},
      {"\xA0\xFF"
       "14",
       14},
      {"-5", -5},
      {"  -#10", -16},
      {"#1A", 26},
      {"12px", 12},
      {"abc", 0},
      {"", 0},
      {"   ", 0},
      {"- 5", 0},
      {"--5", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attributeNumber(c.text), c.value) << c.text;
}

TEST(CBlendColor, BlendsWithIntegerArithmetic) {
  // Traced: white at 60 over black gives (0 × 40 + 255 × 60) / 100 = 153. Red at 50 gives 12750 /
  // 100 = 127 after truncation. Yellow has blue 0, so its blue byte is (100 × 67 + 0) / 100 = 67.
  const struct {
    int32_t color, opacity;
    uint8_t stored, red, green, blue;
  } cases[] = {
      {0xFFFFFF, 60, 0, 153, 153, 153},  // white at 60 over black
      {0xFFFFFF, 60, 255, 255, 255, 255},
      {0x0000FF, 50, 0, 127, 0, 0},  // red at 50
      {0x000000, 100, 200, 0, 0, 0},
      {0x123456, 0, 77, 77, 77, 77},      // opacity 0 leaves the pixel
      {0x00FFFF, 33, 100, 151, 151, 67},  // (100 × 67 + 255 × 33) / 100 = 151.15
  };
  for (const auto& c : cases) {
    CBlendColor color(c.color, c.opacity);
    uint8_t pixel[3] = {c.stored, c.stored, c.stored};  // blue, green, red
    color.blend(pixel);
    EXPECT_EQ(pixel[2], c.red) << std::hex << c.color << " " << std::dec << c.opacity;
    EXPECT_EQ(pixel[1], c.green);
    EXPECT_EQ(pixel[0], c.blue);
  }
}

TEST(CBlendColor, SetKeepsWhatIsOutOfRange) {
  CBlendColor color(0xFFFFFF, 60);
  // Opacity 101 and -1 keep the previous opacity, and kNoColor keeps the previous components.
  color.set(kNoColor, 101);
  EXPECT_EQ(color.colour(), 0xFFFFFF);
  EXPECT_EQ(color.opacity, 60);
  color.set(0x0000FF, -1);
  EXPECT_EQ(color.colour(), 0x0000FF);
  EXPECT_EQ(color.opacity, 60);
  color.set(0x7F0000, 0);
  EXPECT_EQ(color.colour(), 0x7F0000);
  EXPECT_EQ(color.opacity, 0);
  EXPECT_EQ(color.blue, 0x7F);
  // The derived terms follow: opacity 0 leaves pixels alone.
  uint8_t pixel[3] = {1, 2, 3};
  // With opacity 0, transparency is 100, so each byte becomes (stored × 100 + 0) / 100, which is
  // the stored value.
  color.blend(pixel);
  EXPECT_EQ(pixel[0], 1);
  EXPECT_EQ(pixel[2], 3);
}

}  // namespace
}  // namespace sw
