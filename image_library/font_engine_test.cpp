#include "image_library/font_engine.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace sw {
namespace {

// Collects the pixels a run draws.
struct Pixels final : GlyphPixels {
  std::set<std::pair<int64_t, int64_t>> at;  // (y, x)
  void span(int64_t y, int64_t x0, int64_t x1) override {
    for (int64_t x = x0; x < x1; ++x)
      at.insert({y, x});
  }
  int64_t lowest() const { return at.empty() ? -1 : at.rbegin()->first; }
};

FontRequest request(std::string face, int64_t height, FontWeight weight = FontWeight::Regular,
                    bool italic = false, bool underline = false) {
  return FontRequest{std::move(face), height, weight, italic, underline};
}

TEST(FontEngine, MetricsFollowThePixelHeight) {
  FontEngine& engine = processFontEngine();
  EXPECT_TRUE(processFontEngineStarted());
  for (int64_t height : {10, 13, 16, 40}) {
    const FontMetrics m = engine.font(request("Arial", height))->metrics();
    // Liberation Sans: Windows ascent 1854, descent 434 of 2048 units per em.
    EXPECT_EQ(m.ascent, (1854 * height + 1024) / 2048) << height;
    EXPECT_EQ(m.descent, (434 * height + 1024) / 2048) << height;
    EXPECT_GE(m.externalLeading, 0);
    EXPECT_EQ(engine.font(request("Arial", height))->extent("Hg").cy, m.height());
  }
  // Height 0 is the default height, 10 points.
  EXPECT_EQ(engine.font(request("Arial", 0))->metrics().ascent,
            engine.font(request("Arial", 13))->metrics().ascent);
}

TEST(FontEngine, SameRequestSameFont) {
  FontEngine& engine = processFontEngine();
  EXPECT_EQ(engine.font(request("Arial", 13)), engine.font(request("arial", 13)));
  EXPECT_NE(engine.font(request("Arial", 13)), engine.font(request("Arial", 14)));
  // Past the cache's bound fonts are made anew, and fonts still held stay usable.
  auto held = engine.font(request("Arial", 13));
  for (int64_t height = 100; height < 300; ++height)
    engine.font(request("Arial", height));
  EXPECT_EQ(held->extent("x").cy, held->metrics().height());
}

TEST(FontEngine, FacesResolveAndUnknownFacesFallBack) {
  FontEngine& engine = processFontEngine();
  const std::string_view text = "Front Door 2026-12-13";
  const int64_t arial = engine.font(request("Arial", 20))->extent(text).cx;
  EXPECT_GT(arial, 100);
  // Liberation Sans stands in for Arial, metric for metric.
  EXPECT_EQ(engine.font(request("Liberation Sans", 20))->extent(text).cx, arial);
  // A name that resolves to nothing, and no name, give the default face.
  EXPECT_EQ(engine.font(request("No Such Face 123", 20))->extent(text).cx, arial);
  EXPECT_EQ(engine.font(request("", 20))->extent(text).cx, arial);
  // Comic Neue answers for Comic Sans MS and is not the default face.
  const int64_t comic = engine.font(request("Comic Sans MS", 20))->extent(text).cx;
  EXPECT_EQ(engine.font(request("Comic Neue", 20))->extent(text).cx, comic);
  EXPECT_NE(comic, arial);
}

TEST(FontEngine, BoldIsWiderAndItalicAndUnderlineChangePixels) {
  FontEngine& engine = processFontEngine();
  const std::string_view text = "Cam 1";
  EXPECT_GT(engine.font(request("Arial", 20, FontWeight::Bold))->extent(text).cx,
            engine.font(request("Arial", 20))->extent(text).cx);
  for (const char* face : {"Arial", "Comic Sans MS"}) {
    const std::shared_ptr<Font> held = engine.font(request(face, 20));
    Font& regular = *held;

    Pixels plain, italic, underlined;
    regular.draw(text, 0, 0, plain);
    engine.font(request(face, 20, FontWeight::Regular, true))->draw(text, 0, 0, italic);
    engine.font(request(face, 20, FontWeight::Regular, false, true))->draw(text, 0, 0, underlined);
    EXPECT_GT(plain.at.size(), 50u) << face;
    EXPECT_NE(plain.at, italic.at) << face;
    // The underline lies below the baseline and spans the run.
    const int32_t ascent = regular.metrics().ascent;
    EXPECT_GT(underlined.lowest(), ascent - 1) << face;
    EXPECT_TRUE(underlined.at.count({underlined.lowest(), 0})) << face;
    EXPECT_TRUE(underlined.at.count({underlined.lowest(), regular.extent(text).cx - 1})) << face;
  }
}

TEST(FontEngine, GlyphsStayInTheirCell) {
  FontEngine& engine = processFontEngine();
  const std::shared_ptr<Font> held = engine.font(request("Arial", 13));
  Font& font = *held;
  Pixels pixels;
  font.draw("Hx", 100, 50, pixels);
  ASSERT_FALSE(pixels.at.empty());
  const RunExtent e = font.extent("Hx");
  for (const auto& [y, x] : pixels.at) {
    EXPECT_GE(y, 50);
    EXPECT_LT(y, 50 + e.cy);
    EXPECT_GE(x, 100);
    EXPECT_LT(x, 100 + e.cx);
  }
  // "H" reaches from the cap height down to the baseline.
  EXPECT_EQ(pixels.lowest(), 50 + font.metrics().ascent - 1);
}

TEST(FontEngine, EveryByteDrawsWithoutFault) {
  FontEngine& engine = processFontEngine();
  std::string all;
  for (int b = 1; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  struct Count final : GlyphPixels {
    int64_t pixels = 0;
    void span(int64_t, int64_t x0, int64_t x1) override { pixels += x1 - x0; }
  };
  for (int64_t height : {0, 1, 13, 5000}) {
    Count pixels;
    auto held = engine.font(request("Arial", height, FontWeight::Bold, true, true));
    Font& font = *held;
    EXPECT_GT(font.extent(all).cx, 0);
    font.draw(all, -10, -10, pixels);
    EXPECT_GT(pixels.pixels, 0);
  }
}

}  // namespace
}  // namespace sw
