#include "image_library/text_box.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "image_library/font_engine.h"
#include "image_library/image_exception.h"

namespace sw {
namespace {

using ::testing::ElementsAreArray;

// A font engine with round numbers: at pixel height h the ascent is h, the descent h / 4, the
// external leading 1 and every character h / 2 wide (one more when bold). A run fills its
// whole cell, blanks included, and is written down as "text@x,y h13 b i u face=...".
class FakeEngine final : public FontEngine {
 public:
  std::vector<std::string> drawn;

  std::shared_ptr<Font> font(const FontRequest& r) override {
    auto key = std::make_tuple(r.face, r.pixelHeight, r.weight, r.italic, r.underline);
    auto& f = fonts_[key];
    if (!f) f = std::make_shared<FakeFont>(*this, r);
    return f;
  }

 private:
  struct FakeFont final : Font {
    FakeFont(FakeEngine& e, FontRequest r) : engine(e), request(std::move(r)) {}
    FakeEngine& engine;
    FontRequest request;
    int64_t advance() const {
      return request.pixelHeight / 2 + (request.weight == FontWeight::Bold ? 1 : 0);
    }
    FontMetrics metrics() const override {
      const auto h = static_cast<int32_t>(request.pixelHeight);
      return FontMetrics{h, h / 4, 1};
    }
    RunExtent extent(std::string_view run) override {
      return {static_cast<int64_t>(run.size()) * advance(), metrics().height()};
    }
    void draw(std::string_view run, int64_t x, int64_t y, GlyphPixels& out) override {
      std::string line = std::string(run) + "@" + std::to_string(x) + "," + std::to_string(y) +
                         " h" + std::to_string(request.pixelHeight);
      if (request.weight == FontWeight::Bold) line += " b";
      if (request.italic) line += " i";
      if (request.underline) line += " u";
      if (request.face != "Arial") line += " face=" + request.face;
      engine.drawn.push_back(line);
      const RunExtent e = extent(run);
      for (int64_t row = y; row < y + e.cy; ++row)
        out.span(row, x, x + e.cx);
    }
  };
  std::map<std::tuple<std::string, int64_t, FontWeight, bool, bool>, std::shared_ptr<FakeFont>>
      fonts_;
};

// A bottom-up raster like the image library's, reached through a table of rows.
struct Canvas {
  Canvas(int32_t w, int32_t h, uint8_t fill, int32_t channels = 3)
      : bytes(static_cast<size_t>(w) * h * channels, fill) {
    for (int32_t i = 0; i < h; ++i) {
      rows.push_back(bytes.data() + static_cast<size_t>(h - 1 - i) * w * channels);
    }
    target = BlendTarget{rows.data(), w, h, channels};
  }
  const uint8_t* at(int32_t x, int32_t y) const { return rows[y] + x * target.channels; }
  std::vector<uint8_t> bytes;
  std::vector<uint8_t*> rows;
  BlendTarget target;
};

std::vector<std::string> runsOf(const std::string& markup) {
  FakeEngine engine;
  CTextBox box(engine);
  box.setText(markup);
  box.measure(0);
  Canvas canvas(1, 1, 0);
  box.render(canvas.target, 0, 0);
  return engine.drawn;
}

TEST(CTextBoxMarkup, RunsFontsAndPlaces) {
  const std::string small11 =
      "<small><small><small><small><small><small><small><small><small><small><small>";
  const struct {
    std::string markup;
    std::vector<std::string> runs;
  } cases[] = {
      {"Cam 1", {"Cam 1@0,0 h13"}},
      {"a\tb\nc\rd", {"a b c d@0,0 h13"}},
      // tags, in either case; a closing tag never takes a count below 0
      {"<b>Cam 1</b>", {"Cam 1@0,0 h13 b"}},
      {"<B>Cam 1</B>", {"Cam 1@0,0 h13 b"}},
      {"<b>a</b>b", {"a@0,0 h13 b", "b@7,0 h13"}},
      {"</b></b><b>x", {"x@0,0 h13 b"}},
      {"<i><u>x</u></i>y", {"x@0,0 h13 i u", "y@6,0 h13"}},
      {"<b x=1>a", {"a@0,0 h13 b"}},
      {"a<b", {"a@0,0 h13"}},
      // entities need a blank, a control character, ">" or the end after them
      {"&lt; x", {"< x@0,0 h13"}},
      {"&LT; x", {"< x@0,0 h13"}},
      {"&lt;x", {"&lt;x@0,0 h13"}},
      {"&lt;>", {"<>@0,0 h13"}},
      {"&gt;", {">@0,0 h13"}},
      {"a&nbsp; b", {"a  b@0,0 h13"}},
      {"&copy; 2026 &quot; &amp;", {"(c) 2026 \" &@0,0 h13"}},
      {"&x &", {"&x &@0,0 h13"}},
      // numeric references: hexadecimal, low 8 bits, an optional ";"
      {"&#41", {"A@0,0 h13"}},
      {"&#41;B", {"AB@0,0 h13"}},
      {"&#141x", {"Ax@0,0 h13"}},
      {"&#0 x", {" x@0,0 h13"}},
      {"&#zz", {"&#zz@0,0 h13"}},
      // unknown tags are text; a closing one shows its opening form
      {"<p>x</p>", {"<p>x<p>@0,0 h13"}},
      {"<bx>", {"<bx>@0,0 h13"}},
      {"< b>", {"< b>@0,0 h13"}},
      // font attributes: quoted and unquoted, sizes below 8, ">" inside a quoted value
      {"<font face=\"Comic Sans MS\" size=14>Front</font>x",
       {"Front@0,0 h18 face=Comic Sans MS", "x@45,0 h18 face=Comic Sans MS"}},
      {"<font face='Comic Sans MS'>a", {"a@0,0 h13 face=Comic Sans MS"}},
      {"<font face=Comic Sans MS>a", {"a@0,0 h13 face=Comic"}},
      {"<FONT FACE=x\"y z\"w>a", {"a@0,0 h13 face=xy z"}},
      {"<font size=4>x", {"x@0,3 h10"}},
      {"<font size=-20>x", {"x@0,3 h10"}},
      {"<font size=\"12\">x", {"x@0,0 h16"}},
      {"<font size=#10>x", {"x@0,0 h21"}},
      {"<font size=12 face=\"A>B\">x", {"B\">x@0,0 h16 face=A"}},
      {"<font face=abcdefghijklmnopqrstuvwxyzABCDEFGHIJ>x",
       {"x@0,0 h13 face=abcdefghijklmnopqrstuvwxyzABCDE"}},
      {"<font unknown=3 size=20>x</font>y", {"x@0,0 h26", "y@13,0 h26"}},
      // sizes: "small" stops at 0, the engine's default height
      {small11 + "x", {"x@0,13 h0"}},
      {small11 + "<small><big>x", {"x@0,12 h1"}},
      {"<big><big>x</big>y", {"x@0,0 h16", "y@8,2 h14"}},
      // lines: the height of a line is its font height plus external leading (13 + 3 + 1)
      {"a<br>b", {"a@0,0 h13", "b@0,17 h13"}},
      {"a<BR>b", {"a@0,0 h13", "b@0,17 h13"}},
      // the baseline is shared: the smaller font sits lower on its line
      {"a<font size=20>B", {"a@0,13 h13", "B@6,0 h26"}},
      // alignment within the widest line
      {"<center>ab<br>abcd", {"ab@6,0 h13", "abcd@0,17 h13"}},
      {"<center>ab</center><br>abcd<br>a", {"ab@6,0 h13", "abcd@0,17 h13", "a@0,34 h13"}},
      {"<right>a<br>abc", {"a@12,0 h13", "abc@0,17 h13"}},
      {"ab<right>cd<br>abcdef", {"abcd@12,0 h13", "abcdef@0,17 h13"}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(runsOf(c.markup), ElementsAreArray(c.runs)) << c.markup;
  }
}

TEST(CTextBoxMarkup, TextEndsAtNul) {
  EXPECT_THAT(runsOf(std::string("ab\0cd", 5)), ElementsAreArray({"ab@0,0 h13"}));
}

TEST(CTextBox, BoxSizes) {
  const struct {
    std::string markup;
    int32_t margin;
    int64_t width, height;
  } cases[] = {
      {"", 3, 6, 6},
      {"", 0, 0, 0},
      {"ab", 3, 18, 22},      // 2 × 6 wide, 13 + 3 high
      {"a<br>b", 3, 12, 39},  // 17 + 16
      {"a<br>", 0, 6, 16},    // an empty last line adds nothing
      {"<font size=20>a</font>", 0, 13, 32},
      {"a<font size=20>B", 2, 23, 36},  // while measuring, both runs start at the top
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    CTextBox box(engine);
    box.setText(c.markup);
    const BoxSize size = box.measure(c.margin);
    EXPECT_EQ(size.width, c.width) << c.markup;
    EXPECT_EQ(size.height, c.height) << c.markup;
  }
}

// Renders on a black canvas with the default colours (black text, white box at 60).
void render(FontEngine& engine, Canvas& canvas, const std::string& markup, int64_t x, int64_t y,
            int32_t margin = 3, CBlendColor text = {0, 100}, CBlendColor back = {0xFFFFFF, 60}) {
  CTextBox box(engine);
  box.setText(markup);
  box.setColors(text, back);
  box.measure(margin);
  box.render(canvas.target, x, y);
}

TEST(CTextBox, EmptyTextIsABoxOfTwiceTheMargin) {
  FakeEngine engine;
  Canvas canvas(10, 10, 0);
  render(engine, canvas, "", 2, 3);
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 8 && y >= 3 && y < 9;
      EXPECT_EQ(canvas.at(x, y)[0], inside ? 153 : 0) << x << "," << y;
      EXPECT_EQ(canvas.at(x, y)[2], inside ? 153 : 0) << x << "," << y;
    }
  }
}

TEST(CTextBox, GlyphPixelsTakeTheTextColourOverTheImage) {
  FakeEngine engine;
  const struct {
    std::string markup;
    CBlendColor text;
    uint8_t blue, green, red;
  } cases[] = {
      {"x", {0x0000FF, 50}, 50, 50, 177},  // red at 50 over grey 100
      {"x", {0xFFFFFF, 100}, 255, 255, 255},
      {"<font color=red opacity=50>x", {0, 100}, 50, 50, 177},
      {"<font color=#0000ff opacity=50>x", {0, 100}, 50, 50, 177},
      {"<font color=nothing opacity=500>x", {0xFF0000, 20}, 131, 80, 80},  // keeps both
      {"<font opacity=0>x", {0, 100}, 100, 100, 100},
  };
  for (const auto& c : cases) {
    Canvas canvas(20, 20, 100);
    render(engine, canvas, c.markup, 0, 0, 3, c.text);
    const uint8_t* glyph = canvas.at(4, 4);  // inside the run's cell, which the fake fills
    EXPECT_EQ(glyph[0], c.blue) << c.markup;
    EXPECT_EQ(glyph[1], c.green) << c.markup;
    EXPECT_EQ(glyph[2], c.red) << c.markup;
    const uint8_t* back = canvas.at(1, 1);  // the margin: box colour over grey 100
    EXPECT_EQ(back[0], 193) << c.markup;    // (100 × 40 + 255 × 60) / 100
  }
}

TEST(CTextBox, AColourChangeDoesNotCarryIntoTheNextCaptionOrPass) {
  FakeEngine engine;
  Canvas canvas(40, 20, 0);
  // "a" comes before the colour change and keeps the caller's colour.
  render(engine, canvas, "a<font color=red>b", 0, 0, 0, {0xFFFFFF, 100});
  EXPECT_EQ(canvas.at(1, 1)[0], 255);
  EXPECT_EQ(canvas.at(1, 1)[2], 255);
  EXPECT_EQ(canvas.at(7, 1)[0], 0);
  EXPECT_EQ(canvas.at(7, 1)[2], 255);
}

TEST(CTextBox, BoxesAreClippedAtEveryEdge) {
  FakeEngine engine;
  const struct {
    int64_t x, y;
    int32_t margin;
  } cases[] = {
      {-15, -15, 20},   // larger than the image on all four sides
      {-3, 4, 3},       // past the left edge
      {7, -2, 3},       // past the top and right edges
      {5, 7, 3},        // past the bottom edge
      {-100, -100, 3},  // wholly outside
      {1000000000000, 5, 3},
  };
  for (const auto& c : cases) {
    Canvas canvas(10, 10, 0);
    render(engine, canvas, "", c.x, c.y, c.margin);
    for (int32_t y = 0; y < 10; ++y) {
      for (int32_t x = 0; x < 10; ++x) {
        const bool inside =
            x >= c.x && x < c.x + 2 * c.margin && y >= c.y && y < c.y + 2 * c.margin;
        ASSERT_EQ(canvas.at(x, y)[1], inside ? 153 : 0)
            << c.x << "," << c.y << " at " << x << "," << y;
      }
    }
  }
  // Text as well as box: a long caption across a small image.
  Canvas canvas(10, 10, 0);
  render(engine, canvas, "<font size=40>Front Door<br>2026-12-13", -20, -20);
}

TEST(CTextBox, NegativeSizeFailsAndGreyImagesBlendLuminance) {
  FakeEngine engine;
  Canvas canvas(10, 10, 0);
  try {
    render(engine, canvas, "", 0, 0, -1);
    FAIL() << "a box of -2 by -2 was drawn";
  } catch (const CImageException& e) {
    EXPECT_EQ(e.message(), "Failed to create bitmap");
  }

  Canvas grey(10, 10, 0, 1);
  render(engine, grey, "", 0, 0, 3, {0, 100}, {0x0000FF, 100});  // red box
  EXPECT_EQ(grey.at(1, 1)[0], 76);                               // 255 × 0.299
  EXPECT_EQ(grey.at(7, 7)[0], 0);
}

TEST(TextBoxPlace, ThreeByThreeGrid) {
  // A 100 by 60 box in a 640 by 480 image with a box margin of 5.
  const struct {
    int32_t pos;
    int64_t x, y;
  } cases[] = {
      {0, 5, 5},   {1, 270, 5},   {2, 535, 5},   {3, 5, 210},  {4, 270, 210}, {5, 535, 210},
      {6, 5, 415}, {7, 270, 415}, {8, 535, 415}, {-1, 535, 5}, {9, 5, 415},   {-2, 270, 5},
  };
  for (const auto& c : cases) {
    const BoxPlace place = textBoxPlace(c.pos, 640, 480, 100, 60, 5);
    EXPECT_EQ(place.x, c.x) << c.pos;
    EXPECT_EQ(place.y, c.y) << c.pos;
  }
}

TEST(CTextBoxWithFonts, BoldIsWiderAndGlyphsAreDrawn) {
  FontEngine& engine = processFontEngine();
  auto widthOf = [&](const std::string& markup) {
    CTextBox box(engine);
    box.setText(markup);
    return box.measure(3).width;
  };
  EXPECT_GT(widthOf("<b>Cam 1</b>"), widthOf("Cam 1"));
  EXPECT_EQ(widthOf("<B>Cam 1</B>"), widthOf("<b>Cam 1</b>"));
  EXPECT_GT(widthOf("<font size=14>Front</font>"), widthOf("Front"));
  EXPECT_EQ(widthOf("<font size=4>Front</font>"), widthOf("<font size=8>Front</font>"));

  // White text at 100 over black with an invisible box: glyph pixels are white, the rest black.
  Canvas canvas(120, 40, 0);
  render(engine, canvas, "<font size=14>Front</font>", 0, 0, 3, {0xFFFFFF, 100}, {0, 0});
  int white = 0, other = 0;
  for (uint8_t b : canvas.bytes) {
    if (b == 255) ++white;
    if (b != 0 && b != 255) ++other;
  }
  EXPECT_GT(white, 3 * 60);
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace sw
