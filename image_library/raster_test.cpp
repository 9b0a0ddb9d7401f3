#include "image_library/raster.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_library/blend_color.h"
#include "image_library/image_exception.h"

namespace sw {
namespace {

// Fills a raster with sample = f(x, y, channel).
template <class F>
void fill(CRaster& r, F f) {
  for (int y = 0; y < r.height(); ++y) {
    for (int x = 0; x < r.width(); ++x) {
      for (int c = 0; c < r.channels(); ++c)
        r.row(y)[x * r.channels() + c] = f(x, y, c);
    }
  }
}

std::string failureOf(auto&& f) {
  try {
    f();
  } catch (const CImageException& e) {
    return e.message();
  }
  return "no failure";
}

TEST(RasterTest, RowsRunBottomUpThroughTheTable) {
  CRaster r;
  r.Create(3, 4, 3, nullptr, 12);  // padded stride, as decoded bitmaps have
  EXPECT_EQ(r.stride(), 12u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(r.row(i), r.buffer() + 12 * (3 - i)) << i;
  EXPECT_EQ(r.rows()[4], nullptr);

  uint8_t caller[2 * 2 * 1];
  CRaster borrowed;
  borrowed.Create(2, 2, 1, caller);
  EXPECT_EQ(borrowed.row(0), caller + 2);
  EXPECT_EQ(borrowed.buffer(), nullptr);  // not owned
}

TEST(RasterTest, RefusedSizesFailBeforeAllocating) {
  const size_t saved = CRaster::memoryLimit();
  CRaster::setMemoryLimit(size_t{64} << 20);
  struct Case {
    int32_t w, h, ch;
  } cases[] = {{0, 10, 3},
               {10, 0, 3},
               {-5, 10, 3},
               {10, -5, 1},
               {65500, 65500, 3},  // 12.9 GB
               {INT32_MAX, INT32_MAX, 4}};
  for (const auto& c : cases) {
    CRaster r;
    EXPECT_EQ(failureOf([&] { r.Create(c.w, c.h, c.ch); }), "Out of memory") << c.w << "x" << c.h;
    EXPECT_EQ(r.rows(), nullptr);
  }
  CRaster::setMemoryLimit(saved);
}

TEST(RasterTest, ReductionAveragesBoxesOfTheWholeRatio) {
  // Each sample holds its column (blue), its row (green) and a constant (red); columns 4 and 9
  // hold 255 so that reading them would show.
  CRaster src;
  src.Create(10, 10, 3);
  fill(src, [](int x, int y, int c) -> uint8_t {
    if (x == 4 || x == 9 || y == 4 || y == 9) return 255;
    return c == 0 ? x * 10 : c == 1 ? y * 10 : 77;
  });
  CRaster dst;
  dst.Create(4, 4, 3);
  dst.Resample(src);
  // Ratio 2.5: boxes of 2 starting at 0, 2, 5, 7; averages of 10s, truncated.
  const int expected[] = {5, 25, 55, 75};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = dst.row(y) + x * 3;
      EXPECT_EQ(p[0], expected[x]) << x << "," << y;
      EXPECT_EQ(p[1], expected[y]) << x << "," << y;
      EXPECT_EQ(p[2], 77);
    }
  }
}

TEST(RasterTest, HalvingAndTruncatingAverages) {
  CRaster src;
  src.Create(10, 10, 1);
  fill(src, [](int x, int y, int) -> uint8_t { return (x + y) % 2; });  // 2x2 boxes sum to 2
  CRaster dst;
  dst.Create(5, 5, 1);
  dst.Resample(src);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(dst.row(y)[x], 0) << "2/4 truncates to 0";
  }
}

TEST(RasterTest, EnlargementRepeatsPixels) {
  CRaster src;
  src.Create(2, 2, 3);
  fill(src, [](int x, int y, int c) -> uint8_t { return 10 * (y * 2 + x) + c; });
  CRaster dst;
  dst.Create(4, 4, 3);
  dst.Resample(src);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(dst.row(y)[x * 3 + c], 10 * (y / 2 * 2 + x / 2) + c);
    }
  }
}

TEST(RasterTest, BoxesAreCutAtTheEdges) {
  // 5 -> 2: ratio 2.5, boxes of 2 at 0 and 2; 7 -> 3: boxes of 2 at 0, 2, 4 (rows).
  // A 3 -> 2 reduction has boxes of 1 at 0 and 1 (ratio 1.5).
  CRaster src;
  src.Create(3, 1, 1);
  fill(src, [](int x, int, int) -> uint8_t { return x * 100; });
  CRaster dst;
  dst.Create(2, 1, 1);
  dst.Resample(src);
  EXPECT_EQ(dst.row(0)[0], 0);
  EXPECT_EQ(dst.row(0)[1], 100);
}

TEST(RasterTest, BoxesTooLargeForA32BitSum) {
  // 4100 x 4100 white pixels into one: the sum, 4.3e9, does not fit 32 bits.
  CRaster src;
  src.Create(4100, 4100, 1);
  std::memset(src.buffer(), 255, src.stride() * src.height());
  CRaster dst;
  dst.Create(1, 1, 1);
  dst.Resample(src);
  EXPECT_EQ(dst.row(0)[0], 255);
}

TEST(RasterTest, ResampleRefusesOtherDepths) {
  CRaster grey, colour, cmyk, cmyk2;
  grey.Create(4, 4, 1);
  colour.Create(2, 2, 3);
  cmyk.Create(4, 4, 4);
  cmyk2.Create(2, 2, 4);
  EXPECT_EQ(failureOf([&] { colour.Resample(grey); }), "Can not change color depth");
  EXPECT_EQ(failureOf([&] { cmyk2.Resample(cmyk); }), "Color depth not supported");
}

TEST(RasterTest, CropCopyBounds) {
  CRaster src;
  src.Create(6, 4, 3);
  fill(src, [](int x, int y, int c) -> uint8_t { return y * 60 + x * 6 + c; });
  struct Case {
    RasterRect from;
    bool ok;
  } cases[] = {
      {{0, 0, 5, 3}, true},    // the whole raster
      {{5, 3, 0, 0}, true},    // the same, given right to left and bottom to top
      {{0, 0, 6, 3}, false},   // one column past the right edge
      {{0, 0, 5, 4}, false},   // one row past the bottom
      {{-1, 0, 4, 3}, false},  // left of the image
  };
  for (const auto& c : cases) {
    CRaster dst;
    dst.Create(6, 4, 3);
    const std::string r = failureOf([&] { dst.CopyRect({0, 0, 5, 3}, src, c.from); });
    if (!c.ok) {
      EXPECT_EQ(r, "Image CopyCrop Rects not the same size") << c.from.right;
      continue;
    }
    EXPECT_EQ(r, "no failure");
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(0, memcmp(dst.row(y), src.row(y), 18));
  }

  CRaster part;
  part.Create(2, 3, 3);
  part.CopyRect({0, 0, 1, 2}, src, {3, 1, 4, 3});
  EXPECT_EQ(part.row(0)[0], 60 + 18);
  EXPECT_EQ(part.row(2)[5], 180 + 24 + 2);
  // A destination rectangle outside the new raster, or of another size, is refused too.
  EXPECT_EQ(failureOf([&] {
              part.CopyRect({1, 0, 2, 2}, src, {3, 1, 4, 3});
            }),
            "Image CopyCrop Rects not the same size");
  EXPECT_EQ(failureOf([&] {
              part.CopyRect({0, 0, 1, 1}, src, {3, 1, 4, 3});
            }),
            "Image CopyCrop Rects not the same size");
  CRaster grey;
  grey.Create(2, 3, 1);
  EXPECT_EQ(failureOf([&] {
              grey.CopyRect({0, 0, 1, 2}, src, {0, 0, 1, 2});
            }),
            "Can not change color depth");
}

TEST(RasterTest, CmykBecomesBlueGreenRedInPlace) {
  struct Case {
    uint8_t c, m, y, k;
    uint8_t b, g, r;
  } cases[] = {
      {255, 255, 255, 255, 254, 254, 254},  // no ink at all
      {0, 0, 0, 255, 0, 0, 0},              // full ink
      {1, 1, 1, 255, 0, 0, 0},              // 256 floors to 0
      {200, 150, 100, 255, 99, 149, 199},
      {255, 128, 0, 200, 0, 72, 199},
  };
  CRaster r;
  r.Create(static_cast<int>(std::size(cases)), 2, 4);
  for (int y = 0; y < 2; ++y) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      uint8_t* p = r.row(y) + i * 4;
      p[0] = cases[i].c, p[1] = cases[i].m, p[2] = cases[i].y, p[3] = cases[i].k;
    }
  }
  r.ConvertCmykToBgr();
  EXPECT_EQ(r.channels(), 3);
  for (int y = 0; y < 2; ++y) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const uint8_t* p = r.row(y) + i * 3;
      EXPECT_EQ(p[0], cases[i].b) << i;
      EXPECT_EQ(p[1], cases[i].g) << i;
      EXPECT_EQ(p[2], cases[i].r) << i;
    }
  }
  EXPECT_EQ(failureOf([&] { r.ConvertCmykToBgr(); }), "Invalid CMYK color depth");
}

TEST(BlendColorTest, SettingAndBlending) {
  CBlendColor c(0xFFFFFF, 60);
  uint8_t black[3] = {0, 0, 0};
  c.blend(black);
  EXPECT_EQ(black[0], 153);
  EXPECT_EQ(black[2], 153);

  CBlendColor red(0x0000FF, 100);  // 0x00BBGGRR: red in the low byte
  uint8_t px[3] = {10, 20, 30};
  red.blend(px);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], 255);

  c.set(-1, 101);  // neither the colour nor the opacity changes
  EXPECT_EQ(c.colour(), 0xFFFFFF);
  EXPECT_EQ(c.opacity, 60);
  c.set(0x123456, 0);
  EXPECT_EQ(c.colour(), 0x123456);
  EXPECT_EQ(c.transparency, 100);
  EXPECT_EQ(c.redWeighted, 0);
}

}  // namespace
}  // namespace sw
