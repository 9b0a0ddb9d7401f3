// CTextBox: lays out caption markup as a box and blends it into a raster. Measuring yields the
// box size, from which the caller chooses the place; rendering lays the text out again, draws
// each run into a one-bit mask and blends text and box colours into the raster.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image_library/blend_color.h"

namespace sw {

class FontEngine;

// The pixels a box is blended into: rows[i] is the first byte of row i, row 0 at the top.
// A pixel is one grey byte (channels 1) or blue, green, red (channels 3 and more).
struct BlendTarget {
  uint8_t* const* rows = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 3;
};

struct BoxSize {
  int64_t width = 0;
  int64_t height = 0;
};

class CTextBox {
 public:
  // Prepares the drawing context on `engine`.
  explicit CTextBox(FontEngine& engine);
  ~CTextBox();
  CTextBox(const CTextBox&) = delete;
  CTextBox& operator=(const CTextBox&) = delete;

  // The markup, already in the 8-bit code page; it ends at its first NUL character.
  void setText(std::string markup);
  void setColors(const CBlendColor& text, const CBlendColor& box);

  // The first pass: the box size with `margin` pixels between the text and each edge.
  BoxSize measure(int32_t margin);
  // The second pass, after measure(): blends the box with its top left corner at (x, y) of the
  // target; what falls outside the target is skipped. Fails with CImageException.
  void render(const BlendTarget& target, int64_t x, int64_t y);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sw

namespace sw {

struct BoxPlace {
  int64_t x = 0;
  int64_t y = 0;
};

// Where a box of bw by bh goes in a width by height image for a position code: for 0 to 8 a
// three-by-three grid, column pos mod 3 (left, centre, right), row pos / 3 (top, middle,
// bottom), `boxMargin` pixels from the edges it keeps to.
BoxPlace textBoxPlace(int32_t pos, int64_t width, int64_t height, int64_t bw, int64_t bh,
                      int64_t boxMargin);

}  // namespace sw
