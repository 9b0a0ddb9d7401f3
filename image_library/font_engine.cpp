#include "image_library/font_engine.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "image_library/code_page.h"

namespace sw {
namespace {

// 10 points at 96 dots per inch: what a request for height 0 gets.
constexpr int32_t kDefaultPixelHeight = 13;
// Larger requests are drawn at this height: beyond it a caption no longer fits any camera
// picture, and FreeType's glyph buffers grow with the square of the height.
constexpr int32_t kMaxPixelHeight = 1024;
// Sized fonts and face names kept for reuse; past these the caches start again, so arbitrary
// markup cannot make them grow without end. Captions use a handful of each.
constexpr size_t kMaxFonts = 64;
constexpr size_t kMaxFaceNames = 256;
// Rendered glyphs kept across all sizes, in bytes (a glyph at the largest height takes 128 KiB).
constexpr size_t kGlyphBudget = size_t{32} << 20;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Font units to pixels at `pixels` per em, rounded half up.
int32_t scaled(int64_t units, int32_t pixels, int32_t unitsPerEm) {
  const int64_t v = units * pixels;
  return static_cast<int32_t>(v >= 0 ? (v + unitsPerEm / 2) / unitsPerEm
                                     : -((-v + unitsPerEm / 2) / unitsPerEm));
}

// One font file opened by FreeType.
class FaceFile {
 public:
  FaceFile(FT_Library library, const std::string& path, int index) {
    if (FT_New_Face(library, path.c_str(), index, &face_) != 0) face_ = nullptr;
  }
  ~FaceFile() {
    if (face_ != nullptr) FT_Done_Face(face_);
  }
  FaceFile(const FaceFile&) = delete;
  FaceFile& operator=(const FaceFile&) = delete;
  FT_Face face() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// What a face request resolved to: the file and the styles it lacks.
struct FaceChoice {
  FaceFile* file = nullptr;
  bool emboldened = false;  // bold asked for, the family has no bold face
  bool slanted = false;     // italic asked for, the family has no italic face
};

struct Glyph {
  bool loaded = false;
  int32_t advance = 0;
  int32_t left = 0, top = 0;  // bitmap origin relative to the pen on the baseline
  int32_t width = 0, rows = 0, pitch = 0;
  std::vector<uint8_t> bits;  // one bit per pixel, most significant bit first
};

class SizedFont final : public Font {
 public:
  SizedFont(std::recursive_mutex& lock, FaceChoice choice, int32_t pixelHeight, bool underline)
      : lock_(lock), choice_(choice), pixelHeight_(pixelHeight), underline_(underline) {
    FT_Face face = choice_.file->face();
    if (FT_New_Size(face, &size_) != 0) throw std::runtime_error("FreeType size failed");
    FT_Activate_Size(size_);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelHeight_));

    const int32_t em = face->units_per_EM != 0 ? face->units_per_EM : 2048;
    int64_t ascent = face->ascender;
    int64_t descent = -face->descender;
    int64_t lineGap = 0;
    const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      // The cell of a TrueType font spans the OS/2 table's Windows ascent and descent; the
      // external leading is what the horizontal header's line gap adds beyond that cell.
      ascent = os2->usWinAscent;
      descent = os2->usWinDescent;
      if (hhea != nullptr) {
        lineGap = std::max<int64_t>(
            0, hhea->Line_Gap - ((ascent + descent) - (hhea->Ascender - hhea->Descender)));
      }
    } else if (hhea != nullptr) {
      lineGap = std::max<int64_t>(0, hhea->Line_Gap);
    }
    metrics_.ascent = scaled(ascent, pixelHeight_, em);
    metrics_.descent = scaled(descent, pixelHeight_, em);
    metrics_.externalLeading = scaled(lineGap, pixelHeight_, em);
    // The underline position is the centre of the stroke, negative below the baseline.
    underlineThickness_ = std::max(1, scaled(face->underline_thickness, pixelHeight_, em));
    underlineTop_ = -scaled(face->underline_position, pixelHeight_, em) - underlineThickness_ / 2;
    if (underlineTop_ < 1) underlineTop_ = 1;
  }
  ~SizedFont() override {
    std::lock_guard guard(lock_);
    FT_Done_Size(size_);
  }

  FontMetrics metrics() const override { return metrics_; }

  // Bytes of rendered glyphs held; the caller holds the engine's lock.
  size_t glyphBytes() const { return glyphBytes_; }

  RunExtent extent(std::string_view run) override {
    std::lock_guard guard(lock_);
    RunExtent e;
    e.cy = metrics_.height();
    for (char c : run)
      e.cx += glyph(static_cast<uint8_t>(c)).advance;
    return e;
  }

  void draw(std::string_view run, int64_t x, int64_t y, GlyphPixels& out) override {
    std::lock_guard guard(lock_);
    const int64_t baseline = y + metrics_.ascent;
    int64_t pen = x;
    for (char c : run) {
      const Glyph& g = glyph(static_cast<uint8_t>(c));
      for (int32_t row = 0; row < g.rows; ++row) {
        const uint8_t* bits = g.bits.data() + static_cast<size_t>(row) * g.pitch;
        const int64_t py = baseline - g.top + row;
        int32_t col = 0;
        while (col < g.width) {
          while (col < g.width && !(bits[col >> 3] & (0x80 >> (col & 7))))
            ++col;
          const int32_t start = col;
          while (col < g.width && (bits[col >> 3] & (0x80 >> (col & 7))))
            ++col;
          if (col > start) out.span(py, pen + g.left + start, pen + g.left + col);
        }
      }
      pen += g.advance;
    }
    if (underline_ && pen > x) {
      for (int32_t row = 0; row < underlineThickness_; ++row) {
        out.span(baseline + underlineTop_ + row, x, pen);
      }
    }
  }

 private:
  // Rendered on first use; the caller holds the engine's lock.
  const Glyph& glyph(uint8_t code) {
    Glyph& g = glyphs_[code];
    if (g.loaded) return g;
    g.loaded = true;
    FT_Face face = choice_.file->face();
    FT_Activate_Size(size_);
    const FT_UInt index = FT_Get_Char_Index(face, fromCodePage(code));
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return g;
    FT_GlyphSlot slot = face->glyph;
    if (choice_.slanted) FT_GlyphSlot_Oblique(slot);
    if (choice_.emboldened) FT_GlyphSlot_Embolden(slot);
    g.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return g;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO || bm.buffer == nullptr) return g;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int32_t>(bm.width);
    g.rows = static_cast<int32_t>(bm.rows);
    g.pitch = (g.width + 7) / 8;
    g.bits.resize(static_cast<size_t>(g.pitch) * g.rows);
    glyphBytes_ += g.bits.size();
    for (int32_t row = 0; row < g.rows; ++row) {
      const uint8_t* src = bm.pitch >= 0
                               ? bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch
                               : bm.buffer + static_cast<ptrdiff_t>(g.rows - 1 - row) * -bm.pitch;
      std::copy_n(src, g.pitch, g.bits.data() + static_cast<size_t>(row) * g.pitch);
    }
    return g;
  }

  std::recursive_mutex& lock_;
  FaceChoice choice_;
  int32_t pixelHeight_;
  bool underline_;
  FT_Size size_ = nullptr;
  FontMetrics metrics_;
  int32_t underlineTop_ = 1, underlineThickness_ = 1;
  size_t glyphBytes_ = 0;
  std::array<Glyph, 256> glyphs_;
};

class FreeTypeEngine final : public FontEngine {
 public:
  FreeTypeEngine() {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType did not start");
    config_ = FcInitLoadConfigAndFonts();
    if (config_ == nullptr) {
      FT_Done_FreeType(library_);
      throw std::runtime_error("fontconfig did not start");
    }
  }
  ~FreeTypeEngine() override {
    fonts_.clear();
    files_.clear();
    FcConfigDestroy(config_);
    FT_Done_FreeType(library_);
  }

  std::shared_ptr<Font> font(const FontRequest& request) override {
    std::lock_guard guard(lock_);
    int64_t height = request.pixelHeight;
    if (height <= 0) height = kDefaultPixelHeight;
    height = std::min<int64_t>(height, kMaxPixelHeight);
    const bool bold = request.weight == FontWeight::Bold;
    FaceChoice choice = resolve(lowerAscii(fromCodePage(request.face)), bold, request.italic);
    auto key = std::make_tuple(choice.file, choice.emboldened, choice.slanted,
                               static_cast<int32_t>(height), request.underline);
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second;
    size_t glyphBytes = 0;
    for (const auto& [_, font] : fonts_)
      glyphBytes += font->glyphBytes();
    if (fonts_.size() >= kMaxFonts || glyphBytes > kGlyphBudget) fonts_.clear();
    auto made =
        std::make_shared<SizedFont>(lock_, choice, static_cast<int32_t>(height), request.underline);
    fonts_.emplace(key, made);
    return made;
  }

 private:
  FaceChoice resolve(const std::string& face, bool bold, bool italic) {
    const auto key = std::make_tuple(face, bold, italic);
    auto found = choices_.find(key);
    if (found != choices_.end()) return found->second;
    FaceChoice choice;
    const std::string fallback = lowerAscii(kDefaultFace);
    if (face.empty() ||
        (!match(face, bold, italic, /*anyFace=*/false, choice) && face != fallback)) {
      choice = resolve(fallback, bold, italic);
    } else if (choice.file == nullptr) {
      // The default face itself is missing: take whatever the configuration offers.
      match(fallback, bold, italic, /*anyFace=*/true, choice);
    }
    if (choice.file == nullptr) throw std::runtime_error("no usable font");
    if (choices_.size() >= kMaxFaceNames) choices_.clear();
    choices_[key] = choice;
    return choice;
  }

  // Asks fontconfig for the family. Without anyFace, a match counts only when it is the family
  // itself or one of its configured stand-ins, not a generic fallback.
  bool match(const std::string& family, bool bold, bool italic, bool anyFace, FaceChoice& out) {
    struct PatternDeleter {
      void operator()(FcPattern* p) const { FcPatternDestroy(p); }
    };
    using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
    Pattern pattern(FcPatternCreate());
    if (!pattern) return false;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config_, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern matched(FcFontMatch(config_, pattern.get(), &result));
    if (!matched) return false;

    if (!anyFace && !isFamilyOrStandIn(pattern.get(), matched.get())) return false;

    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(matched.get(), FC_FILE, 0, &file) != FcResultMatch) return false;
    FcPatternGetInteger(matched.get(), FC_INDEX, 0, &index);
    const std::string path(reinterpret_cast<const char*>(file));
    auto& faceFile = files_[{path, index}];
    if (!faceFile) faceFile = std::make_unique<FaceFile>(library_, path, index);
    if (faceFile->face() == nullptr || !FT_IS_SCALABLE(faceFile->face())) return false;

    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(matched.get(), FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(matched.get(), FC_SLANT, 0, &slant);
    out.file = faceFile.get();
    out.emboldened = bold && weight < FC_WEIGHT_DEMIBOLD;
    out.slanted = italic && slant == FC_SLANT_ROMAN;
    return true;
  }

  // The substituted pattern lists the asked family and the stand-ins the configuration
  // binds strongly to it, then, weakly, the members of generic families. The match is the
  // family itself when it is one of the strong ones; a generic name asked for is matched by
  // whatever the configuration gives.
  static bool isFamilyOrStandIn(FcPattern* asked, FcPattern* matched) {
    static constexpr std::array<const char*, 8> kGeneric = {
        "sans-serif", "serif", "monospace", "cursive", "fantasy", "system-ui", "emoji", "math"};
    FcChar8* first = nullptr;
    if (FcPatternGetString(asked, FC_FAMILY, 0, &first) != FcResultMatch) return false;
    for (const char* g : kGeneric) {
      if (FcStrCmpIgnoreCase(first, reinterpret_cast<const FcChar8*>(g)) == 0) return true;
    }
    FcPatternIter iter;
    FcPatternIterStart(asked, &iter);
    if (!FcPatternFindIter(asked, &iter, FC_FAMILY)) return false;
    const int count = FcPatternIterValueCount(asked, &iter);
    for (int i = 0; i < count; ++i) {
      FcValue value;
      FcValueBinding binding = FcValueBindingWeak;
      if (FcPatternIterGetValue(asked, &iter, i, &value, &binding) != FcResultMatch) continue;
      if (binding == FcValueBindingWeak || value.type != FcTypeString) continue;
      FcChar8* have = nullptr;
      for (int k = 0; FcPatternGetString(matched, FC_FAMILY, k, &have) == FcResultMatch; ++k) {
        if (FcStrCmpIgnoreCase(value.u.s, have) == 0) return true;
      }
    }
    return false;
  }

  std::recursive_mutex lock_;
  FT_Library library_ = nullptr;
  FcConfig* config_ = nullptr;
  std::map<std::tuple<std::string, bool, bool>, FaceChoice> choices_;
  std::map<std::pair<std::string, int>, std::unique_ptr<FaceFile>> files_;
  std::map<std::tuple<FaceFile*, bool, bool, int32_t, bool>, std::shared_ptr<SizedFont>> fonts_;
};

std::mutex gStartLock;
std::unique_ptr<FreeTypeEngine> gEngine;

}  // namespace

FontEngine& processFontEngine() {
  std::lock_guard guard(gStartLock);
  if (!gEngine) gEngine = std::make_unique<FreeTypeEngine>();
  return *gEngine;
}

bool processFontEngineStarted() {
  std::lock_guard guard(gStartLock);
  return gEngine != nullptr;
}

}  // namespace sw
