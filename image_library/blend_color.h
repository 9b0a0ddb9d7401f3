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
  CBlendColor(int32_t color = 0, int32_t opacity = 100);

  // kNoColor leaves the components unchanged; an opacity outside 0 to 100 leaves the opacity.
  void set(int32_t color, int32_t opacity);
  void setColor(int32_t color);
  void setOpacity(int32_t opacity);

  // The colour a colour text names (colorValue below).
  static int32_t parse(std::string_view text);

  int32_t color() const { return red_ | (green_ << 8) | (blue_ << 16); }
  int32_t opacity() const { return opacity_; }
  uint8_t red() const { return static_cast<uint8_t>(red_); }
  uint8_t green() const { return static_cast<uint8_t>(green_); }
  uint8_t blue() const { return static_cast<uint8_t>(blue_); }

  // Blends into one stored byte: (stored × (100 − opacity) + component × opacity) / 100.
  uint8_t blendRed(uint8_t stored) const { return mix(stored, redTerm_); }
  uint8_t blendGreen(uint8_t stored) const { return mix(stored, greenTerm_); }
  uint8_t blendBlue(uint8_t stored) const { return mix(stored, blueTerm_); }
  // A colour pixel is stored blue, green, red.
  void blendBgr(uint8_t* pixel) const {
    pixel[0] = blendBlue(pixel[0]);
    pixel[1] = blendGreen(pixel[1]);
    pixel[2] = blendRed(pixel[2]);
  }
  // A grey pixel takes the colour's luminance (ITU-R BT.601 weights).
  void blendGrey(uint8_t* pixel) const { *pixel = mix(*pixel, greyTerm_); }

 private:
  uint8_t mix(uint8_t stored, int32_t term) const {
    return static_cast<uint8_t>((stored * inverse_ + term) / 100);
  }
  void derive();

  int32_t red_ = 0, green_ = 0, blue_ = 0, opacity_ = 100;
  // Recomputed on every change: 100 − opacity and each component × opacity.
  int32_t inverse_ = 0, redTerm_ = 0, greenTerm_ = 0, blueTerm_ = 0, greyTerm_ = 0;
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
