// A colour with an opacity, as the text box blends it into a raster.
#pragma once

#include <cstdint>
#include <string_view>

namespace sw {

class CBlendColor {
 public:
  CBlendColor(int32_t colour, int32_t opacity) { set(colour, opacity); }

  // colour is 0x00BBGGRR (red in the low byte). A colour of -1 keeps the components; an
  // opacity outside 0 to 100 keeps the opacity.
  void set(int32_t colour, int32_t opacity);

  // The colour as 0x00BBGGRR.
  int32_t colour() const { return red | (green << 8) | (blue << 16); }

  // The integer colour a colour text names, or -1 when the text is no colour.
  static int32_t parse(std::string_view text);

  // Blends this colour into one blue-green-red pixel.
  void blend(uint8_t* bgr) const {
    bgr[0] = static_cast<uint8_t>((bgr[0] * transparency + blueWeighted) / 100);
    bgr[1] = static_cast<uint8_t>((bgr[1] * transparency + greenWeighted) / 100);
    bgr[2] = static_cast<uint8_t>((bgr[2] * transparency + redWeighted) / 100);
  }

  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
  int32_t opacity = 100;  // 0 to 100
  // Derived on every set: 100 - opacity, and each component times the opacity.
  int32_t transparency = 0;
  int32_t redWeighted = 0;
  int32_t greenWeighted = 0;
  int32_t blueWeighted = 0;
};

}  // namespace sw
