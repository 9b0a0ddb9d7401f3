// The grey decode at reduced scale: sizes and pixels at each scale, and what bad bytes end in.
#include "image_library/jpeg_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "image_library/raster.h"
#include "image_library/test_images.h"

namespace sw {
namespace {

using testing::readBytes;
using testing::ScratchFolder;

// A colour pattern with edges: red follows x, green y, and a bright square at (64..127, 32..95).
std::vector<uint8_t> pattern(int x, int y) {
  // The square is 250 on every channel, which gives sharp edges at x 64 and 128 and at y 32 and 96
  // that the scale test steers clear of.
  const bool square = x >= 64 && x < 128 && y >= 32 && y < 96;
  return {static_cast<uint8_t>(square ? 250 : x % 256),
          static_cast<uint8_t>(square ? 250 : y % 256), static_cast<uint8_t>(square ? 250 : 60)};
}

// These are the usual RGB-to-grey luma weights, which the decoder's grey output is compared
// against.
double lumaOf(int x, int y) {
  const auto p = pattern(x, y);
  return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

std::vector<uint8_t> jpegBytes(const ScratchFolder& dir, int width, int height, int components,
                               J_COLOR_SPACE space, bool progressive = false) {
  // Every call writes the same t.jpg, so each result must be read before the next call. One
  // component gets the luma, four get a flat CMYK value, and three get the colour pattern, all at
  // quality 95.
  const std::string path = dir / "t.jpg";
  testing::writeTestJpeg(
      path, width, height, components, space,
      [&](int x, int y) {
        if (components == 1) return std::vector<uint8_t>{static_cast<uint8_t>(lumaOf(x, y))};
        if (components == 4) return std::vector<uint8_t>{10, 20, 30, 40};
        return pattern(x, y);
      },
      95, progressive);
  return readBytes(path);
}

GreyPicture decoded(const std::vector<uint8_t>& bytes, int scale) {
  GreyPicture out;
  decodeGreyScaled(bytes.data(), bytes.size(), scale, out);
  return out;
}

// The exception's message is returned, or an empty string on success, so cases compare by message
// text.
std::string errorOf(const std::vector<uint8_t>& bytes, int scale = 4) {
  try {
    decoded(bytes, scale);
  } catch (const CImageException& e) {
    return e.what();
  }
  return "";
}

TEST(GreyScaledDecode, EachScaleGivesItsSizeAndTheAverageOfEachBlock) {
  ScratchFolder dir;
  const struct {
    const char* name;
    int width, height, components;
    J_COLOR_SPACE space;
    bool progressive;
    int scale;
    int outWidth, outHeight;
  } cases[] = {
      {"colour, full size", 256, 192, 3, JCS_RGB, false, 1, 256, 192},
      {"colour, half", 256, 192, 3, JCS_RGB, false, 2, 128, 96},
      {"colour, quarter", 256, 192, 3, JCS_RGB, false, 4, 64, 48},
      {"colour, eighth", 256, 192, 3, JCS_RGB, false, 8, 32, 24},
      {"grey file, quarter", 256, 192, 1, JCS_GRAYSCALE, false, 4, 64, 48},
      {"progressive, quarter", 256, 192, 3, JCS_RGB, true, 4, 64, 48},
      {"odd size, eighth: partial blocks round up", 250, 190, 3, JCS_RGB, false, 8, 32, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = jpegBytes(dir, c.width, c.height, c.components, c.space, c.progressive);
    const GreyPicture p = decoded(bytes, c.scale);
    ASSERT_EQ(p.width, c.outWidth);
    ASSERT_EQ(p.height, c.outHeight);
    EXPECT_EQ(p.pictureWidth, c.width);
    EXPECT_EQ(p.pictureHeight, c.height);
    ASSERT_EQ(p.pixels.size(), static_cast<size_t>(c.outWidth * c.outHeight));
    // Away from the square's edges, each pixel is its block's luma within a few levels.
    int checked = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const int x0 = x * c.scale, y0 = y * c.scale;
        // Partial blocks at the right and bottom are skipped because their averages cover fewer
        // source pixels.
        if (x0 + c.scale > c.width || y0 + c.scale > c.height) continue;
        // Blocks within 8 pixels of the square's edges are skipped, since DCT ringing spreads an
        // edge across its 8 by 8 block.
        if (std::abs(x0 - 64) < 8 || std::abs(x0 - 128) < 8 || std::abs(y0 - 32) < 8 ||
            std::abs(y0 - 96) < 8)
          continue;
        double sum = 0;
        for (int j = 0; j < c.scale; ++j)
          for (int i = 0; i < c.scale; ++i)
            sum += lumaOf(x0 + i, y0 + j);
        // At scale 4, output pixel (20,5) averages the 16 source pixels from (80,20) to (83,23).
        const double expected = sum / (c.scale * c.scale);
        ASSERT_NEAR(p.pixels[static_cast<size_t>(y) * p.width + x], expected, 6) << x << "," << y;
        ++checked;
      }
    }
    // More than a third of the pixels must be checked, so the skipping cannot let the test pass
    // with nothing compared.
    EXPECT_GT(checked, p.width * p.height / 3);
  }
}

TEST(GreyScaledDecode, TheBufferIsReusedAndResized) {
  ScratchFolder dir;
  const auto big = jpegBytes(dir, 256, 192, 3, JCS_RGB);
  const auto small = jpegBytes(dir, 64, 32, 3, JCS_RGB);
  GreyPicture p;
  decodeGreyScaled(big.data(), big.size(), 4, p);
  EXPECT_EQ(p.pixels.size(), 64u * 48);
  // The second decode shrinks the buffer from 3072 to 128 entries. 64 x 32 at quarter scale gives
  // 16 x 8.
  decodeGreyScaled(small.data(), small.size(), 4, p);
  EXPECT_EQ(p.width, 16);
  EXPECT_EQ(p.height, 8);
  EXPECT_EQ(p.pixels.size(), 16u * 8);
}

// Bad bytes end in an error, never in a crash or a read past the buffer (each case's bytes are
// a vector of exactly their size, which AddressSanitizer guards).
TEST(GreyScaledDecode, BadBytesGiveErrors) {
  ScratchFolder dir;
  const auto good = jpegBytes(dir, 256, 192, 3, JCS_RGB);
  const auto progressive = jpegBytes(dir, 64, 64, 3, JCS_RGB, true);
  auto find = [](const std::vector<uint8_t>& b, uint8_t marker) {
    // The search starts at 2, past the start-of-image marker. It returns 0 when the marker is
    // absent, which the asserts then reject.
    for (size_t i = 2; i + 1 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == marker) return i;
    return size_t{0};
  };
  const size_t sos = find(good, 0xDA), sof = find(good, 0xC0);
  ASSERT_NE(sos, 0u);
  ASSERT_NE(sof, 0u);
  auto cut = [](const std::vector<uint8_t>& b, size_t n) {
    return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<ptrdiff_t>(n));
  };
  auto huge = good;  // SOF: marker(2), length(2), precision(1), height(2), width(2)
  // Height and width are each written high byte first.
  huge[sof + 5] = huge[sof + 7] = 0xFF;
  huge[sof + 6] = huge[sof + 8] = 0xDC;  // 65500 x 65500: libjpeg's largest
  auto beyond = huge;
  // FF FF is 65535, above libjpeg's largest size, so libjpeg's own header check ends the decode
  // before the memory check runs.
  beyond[sof + 6] = beyond[sof + 8] = 0xFF;
  auto scrambled = good;  // entropy-coded data overwritten in the middle of the picture
  // Forty bytes, 400 past the scan header, are overwritten with values that change from byte to
  // byte.
  for (size_t i = sos + 400; i < sos + 440; ++i)
    scrambled[i] = static_cast<uint8_t>(i * 97);
  // Every scan of the progressive file repeated many times: a decoder kept busy for minutes.
  auto endless = cut(progressive, progressive.size() - 2);
  const size_t lastScan = [&] {
    size_t at = 0;
    for (size_t i = 2; i + 1 < endless.size(); ++i)
      if (endless[i] == 0xFF && endless[i + 1] == 0xDA) at = i;
    return at;
  }();
  const std::vector<uint8_t> scan(endless.begin() + static_cast<ptrdiff_t>(lastScan),
                                  endless.end());
  for (int i = 0; i < 1500; ++i)
    endless.insert(endless.end(), scan.begin(), scan.end());
  endless.push_back(0xFF);
  endless.push_back(0xD9);

  // Each case expects libjpeg's exact message or the decoder's own. The huge case uses scale 8 to
  // show that reducing the scale does not get past the full-size pixel check.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int scale;
    std::string error;
  } cases[] = {
      {"empty", {}, 4, "Empty input file"},
      {"not a JPEG", std::vector<uint8_t>(100, 'x'), 4, "Not a JPEG file: starts with 0x78 0x78"},
      {"two bytes of a JPEG", cut(good, 2), 4, "JPEG datastream contains no image"},
      {"header cut short", cut(good, sof + 4), 4, "Bogus marker length"},
      {"data cut short", cut(good, sos + 300), 4, "Premature end of JPEG file"},
      {"data cut before the end marker", cut(good, good.size() - 200), 4,
       "Premature end of JPEG file"},
      {"scrambled data", scrambled, 4, "Corrupt JPEG data: premature end of data segment"},
      {"huge size claimed", huge, 8, "Out of memory"},
      {"a size beyond libjpeg's", beyond, 8, "Maximum supported image dimension is 65500 pixels"},
      {"endless scans", endless, 4, "Image file corrupt"},
      {"CMYK", jpegBytes(dir, 16, 16, 4, JCS_CMYK), 4, "Unsupported color conversion request"},
      {"scale 3", good, 3, "Invalid scale"},
      {"scale 0", good, 0, "Invalid scale"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.bytes, c.scale), c.error) << c.name;
  }
}

TEST(GreyScaledDecode, ExtraBytesBetweenMarkersAreNoDamage) {
  ScratchFolder dir;
  auto bytes = jpegBytes(dir, 64, 64, 3, JCS_RGB);
  // Some cameras pad the data before the end marker.
  bytes.insert(bytes.end() - 2, {0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(errorOf(bytes), "");
}

TEST(GreyScaledDecode, ThePixelLimitHolds) {
  ScratchFolder dir;
  const auto bytes = jpegBytes(dir, 64, 64, 3, JCS_RGB);
  const uint64_t saved = CRaster::pixelLimit();
  // One below the picture's 4096 pixels rejects it even at scale 8, where only 64 pixels are
  // decoded. EXPECT does not stop the test, so the limit is restored either way.
  CRaster::setPixelLimit(64 * 64 - 1);
  EXPECT_EQ(errorOf(bytes, 8), "Out of memory");
  CRaster::setPixelLimit(saved);
  EXPECT_EQ(errorOf(bytes, 8), "");
}

}  // namespace
}  // namespace sw
