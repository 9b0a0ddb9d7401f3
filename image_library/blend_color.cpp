/*
 * CBlendColor keeps its red, green and blue components with precomputed terms: transparency and
 * each component multiplied by opacity. Blending a pixel byte therefore needs one multiply, one
 * add and one divide. set is the only code here that writes these fields, and it recomputes every
 * derived term on each call. Colour texts become 0x00BBGGRR through readNumber or the table of
 * fifteen names. attributeNumber reads a signed caption number with the same digit rule, but
 * saturates where colorValue wraps.
 */
#include "image_library/blend_color.h"

#include <array>
#include <limits>

namespace sw {

CBlendColor::CBlendColor(int32_t colour, int32_t opacityValue) {
  set(colour, opacityValue);
  set(kNoColor, -1);  // derives the terms when the opacity given was out of range
}

void CBlendColor::set(int32_t colour, int32_t opacityValue) {
  if (colour != kNoColor) {
    red = colour & 0xFF;
    green = (colour >> 8) & 0xFF;
    blue = (colour >> 16) & 0xFF;
  }
  // An opacity outside 0 to 100 keeps the previous one, which starts at 100.
  if (opacityValue >= 0 && opacityValue <= 100) opacity = opacityValue;
  transparency = 100 - opacity;
  redWeighted = red * opacity;
  greenWeighted = green * opacity;
  blueWeighted = blue * opacity;
  // The luminance is divided before it is multiplied by opacity: white gives (255×299 + 255×587 +
  // 255×114) / 1000 = 255, then 255 × opacity.
  greyWeighted = (red * 299 + green * 587 + blue * 114) / 1000 * opacity;
}

namespace {

struct NamedColor {
  std::string_view name;
  int32_t value;
};

constexpr std::array<NamedColor, 15> kNames = {{
    {"black", 0x000000},
    {"white", 0xFFFFFF},
    {"red", 0x0000FF},
    {"green", 0x00FF00},
    {"blue", 0xFF0000},
    {"yellow", 0x00FFFF},
    {"magenta", 0xFF00FF},
    {"cyan", 0xFFFF00},
    {"gray", 0x7F7F7F},
    {"darkred", 0x00007F},
    {"darkgreen", 0x007F00},
    {"darkblue", 0x7F0000},
    {"lightbrown", 0x007F7F},
    {"darkmagenta", 0x7F007F},
    {"darkcyan", 0x7F7F00},
}};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits after "#" (hexadecimal) or from the first digit (decimal), up to the first other
// character. The value saturates at `limit`; `wrapped` keeps its low 32 bits.
struct Number {
  uint64_t saturated = 0;
  uint32_t wrapped = 0;
};

Number readNumber(std::string_view text, uint64_t limit) {
  Number n;
  size_t i = 0;
  uint32_t base = 10;
  if (!text.empty() && text[0] == '#') {
    base = 16;
    i = 1;
  }
  for (; i < text.size(); ++i) {
    const int d = base == 16 ? hexDigit(text[i]) : (isDigit(text[i]) ? text[i] - '0' : -1);
    if (d < 0) break;
    n.wrapped = n.wrapped * base + static_cast<uint32_t>(d);
    // n > (limit − d) / base means n × base + d would pass limit, so the value sticks at limit.
    // With limit 2147483647, "99999999999" ends at 2147483647.
    n.saturated = n.saturated > (limit - d) / base ? limit : n.saturated * base + d;
  }
  return n;
}

}  // namespace

int32_t colorValue(std::string_view text) {
  if (text.empty()) return kNoColor;
  if (text[0] == '#' || isDigit(text[0])) {
    // Only the low 24 bits are kept: "16777216" is 0x1000000, which gives 0. Any text starting
    // with "#" or a digit gives a colour, never kNoColor.
    return static_cast<int32_t>(readNumber(text, std::numeric_limits<uint32_t>::max()).wrapped &
                                0xFFFFFF);
  }
  for (const auto& named : kNames) {
    if (named.name.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < text.size(); ++i) {
      char c = text[i];
      // Only A to Z are lowered. Lengths must match exactly, so " red" and "red " name nothing.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == named.name[i];
    }
    if (same) return named.value;
  }
  return kNoColor;
}

int32_t CBlendColor::parse(std::string_view text) {
  return colorValue(text);
}

int32_t attributeNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    // A NUL byte stops the skip, like any byte from 33 to 127.
    if (!((c >= 1 && c <= 32) || c >= 128)) break;
    ++i;
  }
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  text.remove_prefix(i);
  if (text.empty() || !(text[0] == '#' || isDigit(text[0]))) return 0;
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  // Saturating at the int32 maximum makes the cast exact, and negation then gives at least
  // −2147483647.
  const auto value = static_cast<int32_t>(readNumber(text, kMax).saturated);
  return negative ? -value : value;
}

}  // namespace sw
