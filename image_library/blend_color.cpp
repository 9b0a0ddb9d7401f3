#include "image_library/blend_color.h"

#include <charconv>

namespace sw {

void CBlendColor::set(int32_t colour, int32_t opacityValue) {
  if (colour != -1) {
    red = colour & 0xFF;
    green = (colour >> 8) & 0xFF;
    blue = (colour >> 16) & 0xFF;
  }
  if (opacityValue >= 0 && opacityValue <= 100) opacity = opacityValue;
  transparency = 100 - opacity;
  redWeighted = red * opacity;
  greenWeighted = green * opacity;
  blueWeighted = blue * opacity;
}

int32_t CBlendColor::parse(std::string_view text) {
  int base = 10;
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
    base = 16;
  }
  if (text.empty()) return -1;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0xFFFFFF) return -1;
  return static_cast<int32_t>(value);
}

}  // namespace sw
