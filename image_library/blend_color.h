// A colour with an opacity, as the text box and the Image object's text and box colours use it,
// and the text forms of colours and numbers that captions and SetTextColor/SetBoxColor accept.
#pragma once

#include <cstdint>
#include <string_view>

namespace sw {

// "No colour": what a colour text that names nothing gives.
inline constexpr int32_t kNoColor = -1;

class CBlendColor {
 public:
  // colour 0x00BBGGRR (red in the low byte), opacity 0 to 100.
  CBlendColor(int32_t colour = 0, int32_t opacity = 100);

  // kNoColor leaves the components unchanged; an opacity outside 0 to 100 leaves the opacity.
  void set(int32_t colour, int32_t opacity);
  void setColour(int32_t colour) { set(colour, -1); }
  void setOpacity(int32_t opacity) { set(kNoColor, opacity); }

  // The colour a colour text names (colorValue below).
  static int32_t parse(std::string_view text);

  int32_t colour() const { return red | (green << 8) | (blue << 16); }

  // Blends into a colour pixel stored blue, green, red: each byte becomes
  // (byte × (100 − opacity) + component × opacity) / 100.
  void blend(uint8_t* bgr) const {
    bgr[0] = mix(bgr[0], blueWeighted);
    bgr[1] = mix(bgr[1], greenWeighted);
    bgr[2] = mix(bgr[2], redWeighted);
  }
  // Blends into a grey pixel with the colour's luminance (ITU-R BT.601 weights).
  void blendGrey(uint8_t* pixel) const { *pixel = mix(*pixel, greyWeighted); }

  // Set through set(); the derived terms are recomputed on every change.
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
  int32_t opacity = 100;
  int32_t transparency = 0;  // 100 − opacity
  int32_t redWeighted = 0;   // each component × opacity
  int32_t greenWeighted = 0;
  int32_t blueWeighted = 0;
  int32_t greyWeighted = 0;

 private:
  uint8_t mix(uint8_t stored, int32_t weighted) const {
    return static_cast<uint8_t>((stored * transparency + weighted) / 100);
  }
};

// A colour text: lower-cased; "#" and hexadecimal digits, or decimal digits, up to the first
// other character, as 0x00BBGGRR (low 24 bits kept); otherwise one of the fifteen names.
// The empty text and unknown names give kNoColor.
int32_t colorValue(std::string_view text);

// A number inside a caption's markup (font size and opacity, numeric character references):
// leading characters 1 to 32 and from 128 up are skipped, then an optional "-", then the colour
// number rule; a text that then starts with neither "#" nor a digit gives 0. Values past the
// 32-bit range saturate.
int32_t attributeNumber(std::string_view text);

}  // namespace sw
