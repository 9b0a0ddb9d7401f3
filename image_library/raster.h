// CRaster: a block of 8-bit samples laid out as a bottom-up device-independent bitmap, reached
// through a table of row addresses (row 0 is the top row and lies at the end of the buffer).
// Colour pixels are stored blue, green, red; grey pixels are one byte; CMYK pixels four bytes
// exactly as the JPEG codec delivers them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sw {

// Left, top, right, bottom, with right and bottom inclusive.
struct RasterRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class CRaster {
 public:
  CRaster() = default;
  ~CRaster() { Free(); }
  CRaster(const CRaster&) = delete;
  CRaster& operator=(const CRaster&) = delete;

  // Allocates the row table and, when no buffer is given, a buffer of height x stride bytes
  // (stride = width x channels when 0). The buffer is not cleared. Raises "Out of memory" when
  // an allocation is refused, including sizes that are not positive, rasters above the pixel
  // limit and rasters larger than the machine can hold, before anything is allocated.
  void Create(int32_t width, int32_t height, int32_t channels, uint8_t* buffer = nullptr,
              int32_t stride = 0);

  // Fills this raster (size and channels set by Create) from `source` by box averaging, or by
  // repeating pixels where it enlarges.
  void Resample(const CRaster& source);

  // Copies the `sourceRect` pixels of `source` to `destRect` of this raster.
  void CopyRect(const RasterRect& destRect, const CRaster& source, const RasterRect& sourceRect);

  // Converts four-channel Adobe-style (inverted) CMYK to blue, green, red in place.
  void ConvertCmykToBgr();

  void Free();

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t channels() const { return channels_; }
  size_t stride() const { return stride_; }
  // rows()[i] is the first byte of row i from the top; rows()[height] is null.
  uint8_t* const* rows() const { return rows_; }
  uint8_t* row(int32_t i) const { return rows_[i]; }
  uint8_t* buffer() const { return buffer_; }

  // The largest raster Create and the readers accept, in pixels: a file's header may claim any
  // size, and a file of a few bytes must not make the library ask for gigabytes. The default,
  // 250 million pixels (about 15800 x 15800), lies well above the largest camera pictures
  // (200 megapixels) and is 30 times a 4K frame. Larger claims fail with "Out of memory"
  // before anything is allocated. pixmill sets it with --max-pixels.
  static constexpr uint64_t kDefaultPixelLimit = 250'000'000;
  static uint64_t pixelLimit();
  static void setPixelLimit(uint64_t pixels);

  // The largest raster buffer Create accepts, in bytes. By default the machine's memory as the
  // process may use it; fuzzers and tests lower it.
  static size_t memoryLimit();
  static void setMemoryLimit(size_t bytes);

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t channels_ = 0;
  size_t stride_ = 0;
  uint8_t** rows_ = nullptr;
  uint8_t* buffer_ = nullptr;  // owned, or null when the caller supplied the memory
  size_t bufferBytes_ = 0;
  bool mapped_ = false;  // buffer_ came from mmap
};

}  // namespace sw
