// The font engine behind captions: fonts chosen by face name, pixel height, weight, italic and
// underline; their metrics, the extent of a run of 8-bit text, and the glyph pixels of a run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sw {

enum class FontWeight : int32_t { Regular = 400, Bold = 700 };

struct FontRequest {
  std::string face;     // a family name in the 8-bit code page; one that resolves to nothing gives
                        // the default face
  int64_t pixelHeight;  // character height without internal leading; 0 is the default height
  FontWeight weight = FontWeight::Regular;
  bool italic = false;
  bool underline = false;
};

struct FontMetrics {
  int32_t ascent = 0;   // baseline to the top of the cell
  int32_t descent = 0;  // baseline to the bottom of the cell
  int32_t externalLeading = 0;
  int32_t height() const { return ascent + descent; }
};

struct RunExtent {
  int64_t cx = 0;  // the sum of the advances
  int32_t cy = 0;  // the font's height
};

// Receives the glyph pixels of a run as horizontal spans [x0, x1) of row y. Spans may overlap.
class GlyphPixels {
 public:
  virtual void span(int64_t y, int64_t x0, int64_t x1) = 0;

 protected:
  ~GlyphPixels() = default;
};

class Font {
 public:
  virtual ~Font() = default;
  virtual FontMetrics metrics() const = 0;
  // `run` is text in the 8-bit code page (code_page.h).
  virtual RunExtent extent(std::string_view run) = 0;
  // Draws the run with the top left corner of its cell at (x, y).
  virtual void draw(std::string_view run, int64_t x, int64_t y, GlyphPixels& out) = 0;
};

class FontEngine {
 public:
  virtual ~FontEngine() = default;
  // The font for a request. The engine keeps it and hands the same font to the same request
  // again, so faces and rendered glyphs are loaded once per process; it may let go of fonts
  // no caption holds when too many sizes have been asked for.
  virtual std::shared_ptr<Font> font(const FontRequest& request) = 0;
};

// The face asked for when a caption names none, and the stand-in for unknown faces.
inline constexpr std::string_view kDefaultFace = "Arial";

// The process's font engine (FreeType with fontconfig). It starts on the first call, so
// programs that draw no caption never read the font configuration. Fails with
// std::runtime_error when FreeType or fontconfig cannot start.
FontEngine& processFontEngine();
// Whether processFontEngine() has started the engine.
bool processFontEngineStarted();

}  // namespace sw
