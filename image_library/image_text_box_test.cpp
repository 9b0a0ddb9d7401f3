// TextBox on the Image object: the font engine's late start, the place on the grid, colours
// given as text, and the error report.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image_library/font_engine.h"
#include "image_library/image.h"

namespace sw {
namespace {

// The low byte is written first, as the bitmap's little-endian fields need. Only the low 16 bits
// of v are used.
void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// The low half goes before the high half, so 0x12345678 is written as 78 56 34 12.
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Bitmaps written by this test, removed when it ends.
struct TempFiles {
  std::vector<std::filesystem::path> paths;
  // gTempFiles is a global, so this runs at program exit. The error_code overload of remove skips
  // a missing file instead of throwing.
  ~TempFiles() {
    std::error_code ec;
    for (const auto& p : paths)
      std::filesystem::remove(p, ec);
  }
} gTempFiles;

// A width by height 24-bit Windows bitmap of one grey level.
std::string writeBmp(int32_t width, int32_t height, uint8_t level) {
  // Each row is padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up to 16,
  // while a width of 16 gives 48 with no padding.
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  std::string s = "BM";
  put32(s, 54 + stride * height);  // file size
  put32(s, 0);                     // reserved
  put32(s, 54);                    // offset of the pixels
  put32(s, 40);                    // BITMAPINFOHEADER size
  put32(s, static_cast<uint32_t>(width));
  put32(s, static_cast<uint32_t>(height));  // positive: bottom-up rows
  put16(s, 1);                              // planes
  put16(s, 24);                             // bits per pixel
  put32(s, 0);                              // no compression
  put32(s, stride * height);                // image size
  put32(s, 2835);                           // 72 dots per inch, horizontally
  put32(s, 2835);                           // and vertically
  put32(s, 0);                              // palette colours
  put32(s, 0);                              // important colours
  // Every byte is the level, padding included, so all three channels of each pixel are equal.
  s.append(static_cast<size_t>(stride) * height, static_cast<char>(level));
  // The name carries size, level and process id, so equal pictures share one path and separate
  // test processes do not collide.
  const auto path = std::filesystem::temp_directory_path() /
                    ("caption_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                     std::to_string(level) + "_" + std::to_string(::getpid()) + ".bmp");
  // The temporary stream is flushed and closed at the end of this statement, before the image
  // opens the path.
  std::ofstream(path, std::ios::binary) << s;
  gTempFiles.paths.push_back(path);
  return path.string();
}

// An empty LastError shows the open succeeded.
std::shared_ptr<Image> openBlack(int32_t width, int32_t height) {
  auto image = std::make_shared<Image>();
  image->OpenImageFile(writeBmp(width, height, 0));
  EXPECT_EQ(image->LastError(), "");
  return image;
}

// The first caption comes before any open, so it only reports the not-open error. Resizing and
// cropping must not start the engine; only a caption on an open image does. The engine stays for
// the whole process, so the false check holds only if no earlier test in the process drew a
// caption.
TEST(ImageTextBox, FontEngineStartsWithTheFirstCaption) {
  auto image = std::make_shared<Image>();
  image->SetTextColor("yellow", 100);
  image->SetBoxColor("#000000", 50);
  image->TextBox(8, "x");
  EXPECT_EQ(image->LastError(), "<Image not open, AddText  failed>");
  image->OpenImageFile(writeBmp(16, 16, 0));
  image->ChangeSize(8, 8);
  image->Crop(0, 0, 3, 3);
  EXPECT_FALSE(processFontEngineStarted());
  image->TextBox(0, "x");
  EXPECT_TRUE(processFontEngineStarted());
}

// For the 6 by 6 box drawn for empty text, the positions form a three by three grid read row by
// row. Position 8 puts the box at 200 - 5 - 6 = 189 and 100 - 5 - 6 = 89, and position 4 centres
// it at (200 - 6) / 2 = 97 and (100 - 6) / 2 = 47.
TEST(ImageTextBox, PlacesTheBoxOnTheGrid) {
  const struct {
    int32_t pos;
    int32_t left, top;  // of a 6 by 6 box in a 200 by 100 image, box margin 5
  } cases[] = {{0, 5, 5}, {4, 97, 47}, {8, 189, 89}, {2, 189, 5}, {6, 5, 89}};
  for (const auto& c : cases) {
    auto image = openBlack(200, 100);
    image->SetBoxColor("white", 100);
    image->TextBox(c.pos, "");
    for (int32_t y = 0; y < 100; ++y) {
      for (int32_t x = 0; x < 200; ++x) {
        const bool inside = x >= c.left && x < c.left + 6 && y >= c.top && y < c.top + 6;
        // ASSERT stops at the first wrong pixel. The streamed position and coordinates name the
        // case.
        ASSERT_EQ(image->GetPel(x, y), inside ? 0xFFFFFF : 0) << c.pos << " at " << x << "," << y;
      }
    }
  }
}

TEST(ImageTextBox, ColourTextsAndGlyphPixels) {
  // These are four spellings the test expects to give the same pure red from GetPel.
  for (const char* red : {"red", "#0000ff", "#0000FF", "255"}) {
    auto image = openBlack(120, 60);
    image->SetTextColor(red, 100);
    // With box opacity 0 the background stays black. A zero count of other values then means every
    // touched pixel is exactly the text colour, with no partial blend at glyph edges.
    image->SetBoxColor("nothing", 0);  // keeps white, opacity 0
    // The size tag makes the letter large enough to cover more than 100 pixels.
    image->TextBox(0, "<font size=30>H</font>");
    int redPixels = 0, others = 0;
    for (int32_t y = 0; y < 60; ++y) {
      for (int32_t x = 0; x < 120; ++x) {
        const int32_t v = image->GetPel(x, y);
        if (v == 0xFF0000) ++redPixels;
        if (v != 0xFF0000 && v != 0) ++others;
      }
    }
    EXPECT_GT(redPixels, 100) << red;
    EXPECT_EQ(others, 0) << red;
  }
}

TEST(ImageTextBox, Utf8TextIsDrawnInTheCodePage) {
  // Each row contributes 240 bytes, which is 80 pixels of three bytes each, so whole rows are
  // compared.
  auto raw = [](const std::string& text) {
    auto image = openBlack(80, 30);
    image->TextBox(0, text);
    const CRaster& r = *image->workingRaster();
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < r.height(); ++y)
      bytes.insert(bytes.end(), r.row(y), r.row(y) + 240);
    return bytes;
  };
  // UTF-8 text must draw the same pixels as the same characters given as code-page escapes, and é
  // must not draw as a plain e.
  EXPECT_EQ(raw("Caf\xC3\xA9 \xE2\x82\xAC"), raw("Caf&#e9 &#80"));
  EXPECT_NE(raw("Caf\xC3\xA9"), raw("Cafe"));
}

// Margins at both extremes, positive and negative, must not crash. The loop checks only that each
// call returns.
TEST(ImageTextBox, ExtremeMarginsStayInsideTheImage) {
  const struct {
    int32_t textMargin, boxMargin, pos;
  } cases[] = {
      {INT32_MAX, 5, 8},       {INT32_MIN, 5, 8}, {3, INT32_MIN, 8}, {3, INT32_MAX, 4},
      {1 << 30, INT32_MIN, 0}, {-3, 0, 0},        {0, 0, 8},
  };
  for (const auto& c : cases) {
    auto image = openBlack(20, 10);
    image->TextMargin(c.textMargin);
    image->BoxMargin(c.boxMargin);
    image->TextBox(c.pos, "<b>Front Door</b><br>2026-12-13");
  }
  // A negative box fails with the renderer's message.
  auto image = openBlack(20, 10);
  // A text margin of -100 makes the measured box negative. The renderer's own message then reaches
  // LastError.
  image->TextMargin(-100);
  image->TextBox(0, "");
  EXPECT_EQ(image->LastError(), "<Failed to create bitmap, AddText  failed>");
}

}  // namespace
}  // namespace sw
