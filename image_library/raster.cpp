/*
 * Owns the pixel buffers of rasters and the routines that resize, copy and convert them. Create
 * sizes a buffer under two process-wide limits, a pixel count and a byte budget taken lazily from
 * the machine. It then builds a table of row pointers that runs bottom-up through the buffer, and
 * Free releases what Create allocated. Resample, CopyRect and ConvertCmykToBgr all reach pixels
 * through that row table, and they throw every error they detect as CImageException.
 */
#include "image_library/raster.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "image_library/image_exception.h"

namespace sw {
namespace {

// Buffers from this size on come straight from the kernel, in huge pages where it has them:
// a 12-megapixel raster is 36 MB, and faulting it in 4 KiB pages costs more than decoding it.
constexpr size_t kMappedBufferBytes = size_t{1} << 21;

// Half the machine's memory: a resize holds two rasters, and the codec needs its own buffers.
size_t machineMemory() {
  // SIZE_MAX remains if sysinfo fails, so then only the soft rlimits below can lower it.
  size_t limit = SIZE_MAX;
  struct sysinfo info {};
  if (sysinfo(&info) == 0) {
    // mem_unit scales the counts to bytes: 16 GB of RAM plus 4 GB of swap gives 10 GB.
    limit = static_cast<size_t>(info.totalram + info.totalswap) * info.mem_unit / 2;
  }
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl {};
    if (getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      limit = std::min<size_t>(limit, rl.rlim_cur);
    }
  }
  return limit;
}

// 0 means not yet computed; memoryLimit fills it on first use, and setMemoryLimit(0) makes the
// next call compute it again.
std::atomic<size_t> gMemoryLimit{0};
std::atomic<uint64_t> gPixelLimit{CRaster::kDefaultPixelLimit};

[[noreturn]] void fail(const char* message) {
  throw CImageException(message);
}

// For each band of target rows, the box rows are first summed down every source column (a
// plain loop over whole rows that the compiler vectorises), then each target pixel adds the
// column sums of its box.
template <class Acc, int Channels>
void resampleBoxes(const CRaster& src, CRaster& dst, const std::vector<int32_t>& sx,
                   const std::vector<int32_t>& boxW, double yr, int32_t bh) {
  const int32_t dw = dst.width();
  const size_t rowSamples = static_cast<size_t>(src.width()) * Channels;
  std::vector<Acc> columns(rowSamples);
  // Target row i starts at source row floor(i × yr) and spans rowsInBox rows, cut short at the
  // bottom edge.
  for (int32_t i = 0; i < dst.height(); ++i) {
    const int32_t sy = static_cast<int32_t>(i * yr);
    const int32_t rowsInBox = std::min(bh, src.height() - sy);
    Acc* sums = columns.data();
    const uint8_t* first = src.row(sy);
    for (size_t k = 0; k < rowSamples; ++k)
      sums[k] = first[k];
    for (int32_t r = 1; r < rowsInBox; ++r) {
      const uint8_t* line = src.row(sy + r);
      for (size_t k = 0; k < rowSamples; ++k)
        sums[k] += line[k];
    }
    uint8_t* out = dst.row(i);
    // Target pixel j averages boxW[j] column sums from column sx[j], and the division truncates.
    // Shrinking 640 to 160 gives xr = yr = 4, so each pixel is the mean of a 4×4 box of 16 samples
    // per channel.
    for (int32_t j = 0; j < dw; ++j, out += Channels) {
      const Acc* p = sums + static_cast<size_t>(sx[j]) * Channels;
      const int32_t cols = boxW[j];
      Acc s0 = 0, s1 = 0, s2 = 0;
      for (int32_t k = 0; k < cols; ++k, p += Channels) {
        s0 += p[0];
        if constexpr (Channels == 3) {
          s1 += p[1];
          s2 += p[2];
        }
      }
      const Acc count = static_cast<Acc>(cols) * static_cast<Acc>(rowsInBox);
      out[0] = static_cast<uint8_t>(s0 / count);
      if constexpr (Channels == 3) {
        out[1] = static_cast<uint8_t>(s1 / count);
        out[2] = static_cast<uint8_t>(s2 / count);
      }
    }
  }
}

template <int Channels>
void resampleChannels(const CRaster& src, CRaster& dst, const std::vector<int32_t>& sx,
                      const std::vector<int32_t>& boxW, double yr, int32_t bw, int32_t bh) {
  // A 32-bit sum holds any box of up to 16 million pixels.
  if (static_cast<uint64_t>(bw) * static_cast<uint64_t>(bh) * 255u < UINT32_MAX) {
    resampleBoxes<uint32_t, Channels>(src, dst, sx, boxW, yr, bh);
  } else {
    resampleBoxes<uint64_t, Channels>(src, dst, sx, boxW, yr, bh);
  }
}

RasterRect normalised(RasterRect r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// Rectangles are inclusive: right and bottom name the last column and row, so they must stay below
// width and height.
bool inside(const RasterRect& r, const CRaster& raster) {
  return r.left >= 0 && r.top >= 0 && r.right < raster.width() && r.bottom < raster.height();
}

}  // namespace

size_t CRaster::memoryLimit() {
  size_t limit = gMemoryLimit.load(std::memory_order_relaxed);
  if (limit == 0) {
    limit = machineMemory();
    gMemoryLimit.store(limit, std::memory_order_relaxed);
  }
  return limit;
}

void CRaster::setMemoryLimit(size_t bytes) {
  gMemoryLimit.store(bytes, std::memory_order_relaxed);
}

uint64_t CRaster::pixelLimit() {
  return gPixelLimit.load(std::memory_order_relaxed);
}

void CRaster::setPixelLimit(uint64_t pixels) {
  gPixelLimit.store(pixels, std::memory_order_relaxed);
}

void CRaster::Create(int32_t width, int32_t height, int32_t channels, uint8_t* buffer,
                     int32_t stride) {
  Free();
  if (width <= 0 || height <= 0 || channels <= 0 || stride < 0) fail("Out of memory");
  // A stride of 0 asks for tightly packed rows of width × channels bytes.
  const size_t rowBytes = stride ? static_cast<size_t>(stride)
                                 : static_cast<size_t>(width) * static_cast<size_t>(channels);
  const size_t bytes = rowBytes * static_cast<size_t>(height);
  const size_t tableBytes = (static_cast<size_t>(height) + 1) * sizeof(uint8_t*);
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Limits apply only when Create allocates the buffer itself. bytes / rowBytes != height catches
  // a product that wrapped, and the row table's bytes come off the budget first. For example, 4000
  // × 3000 × 3 gives rowBytes 12,000 and bytes 36,000,000.
  if (!buffer && (pixels > pixelLimit() || rowBytes > memoryLimit() || bytes / rowBytes != static_cast<size_t>(height) ||
                  bytes > memoryLimit() - std::min(memoryLimit(), tableBytes))) {
    fail("Out of memory");
  }

  // The table has height + 1 entries, all zeroed, so the entry after the last row stays null.
  uint8_t** table = new (std::nothrow) uint8_t*[static_cast<size_t>(height) + 1];
  if (!table) fail("Out of memory");
  std::memset(table, 0, tableBytes);

  bool mapped = false;
  if (!buffer) {
    // 36,000,000 bytes is over the 2 MiB threshold, so such a buffer is mapped. If mmap fails,
    // buffer stays null and Create throws Out of memory; it does not retry with new.
    if (bytes >= kMappedBufferBytes) {
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        madvise(p, bytes, MADV_HUGEPAGE);
        buffer = static_cast<uint8_t*>(p);
        mapped = true;
      }
    } else {
      buffer = new (std::nothrow) uint8_t[bytes];
    }
    if (!buffer) {
      delete[] table;
      fail("Out of memory");
    }
    // A buffer passed in by the caller is never stored in buffer_, so Free leaves it alone and the
    // caller keeps ownership.
    buffer_ = buffer;
    bufferBytes_ = bytes;
    mapped_ = mapped;
  }
  width_ = width;
  height_ = height;
  channels_ = channels;
  stride_ = rowBytes;
  rows_ = table;
  // Row 0 is the last rowBytes of the buffer and row height - 1 the first.
  for (int32_t i = 0; i < height; ++i) {
    rows_[i] = buffer + rowBytes * static_cast<size_t>(height - 1 - i);
  }
}

// Releases with munmap or delete[] to match how Create got the buffer, then zeroes every field so
// Free may run again, as Create does first.
void CRaster::Free() {
  if (buffer_) {
    if (mapped_) {
      munmap(buffer_, bufferBytes_);
    } else {
      delete[] buffer_;
    }
  }
  delete[] rows_;
  buffer_ = nullptr;
  rows_ = nullptr;
  bufferBytes_ = 0;
  mapped_ = false;
  width_ = height_ = channels_ = 0;
  stride_ = 0;
}

// The destination must already be created at the target size, since its width_ and height_ set the
// ratios. When enlarging, xr < 1 makes each box one pixel wide and floor(j × xr) repeats source
// columns. Going from 100 to 300 wide, target columns 0, 1 and 2 all read source column 0.
void CRaster::Resample(const CRaster& source) {
  if (source.channels_ != channels_) fail("Can not change color depth");
  if (channels_ != 3 && channels_ != 1) fail("Color depth not supported");
  if (!rows_ || !source.rows_) fail("Out of memory");

  const double xr = static_cast<double>(source.width_) / width_;
  const double yr = static_cast<double>(source.height_) / height_;
  const int32_t bw = std::max<int32_t>(1, static_cast<int32_t>(xr));
  const int32_t bh = std::max<int32_t>(1, static_cast<int32_t>(yr));

  std::vector<int32_t> sx(static_cast<size_t>(width_));
  std::vector<int32_t> boxW(static_cast<size_t>(width_));
  for (int32_t j = 0; j < width_; ++j) {
    sx[j] = static_cast<int32_t>(j * xr);
    boxW[j] = std::min(bw, source.width_ - sx[j]);
  }
  if (channels_ == 3) {
    resampleChannels<3>(source, *this, sx, boxW, yr, bw, bh);
  } else {
    resampleChannels<1>(source, *this, sx, boxW, yr, bw, bh);
  }
}

void CRaster::CopyRect(const RasterRect& destRect, const CRaster& source,
                       const RasterRect& sourceRect) {
  if (source.channels_ != channels_) fail("Can not change color depth");
  const RasterRect d = normalised(destRect);
  const RasterRect s = normalised(sourceRect);
  // int64 so that rectangles spanning the whole 32-bit range cannot overflow the comparison.
  const bool sameSize = int64_t{d.right} - d.left == int64_t{s.right} - s.left &&
                        int64_t{d.bottom} - d.top == int64_t{s.bottom} - s.top;
  // The destination is checked too: a rectangle outside it would write past the buffer.
  if (!inside(s, source) || !inside(d, *this) || !sameSize) {
    fail("Image CopyCrop Rects not the same size");
  }
  const size_t bytes = static_cast<size_t>(s.right - s.left + 1) * channels_;
  for (int32_t i = 0; i <= s.bottom - s.top; ++i) {
    std::memcpy(rows_[d.top + i] + static_cast<size_t>(d.left) * channels_,
                source.rows_[s.top + i] + static_cast<size_t>(s.left) * channels_, bytes);
  }
}

// Converts in place. Pixel j writes at 3j after reading its four bytes at 4j, so it never
// overwrites input still to be read. channels_ becomes 3 while stride_ keeps its four-byte rows.
void CRaster::ConvertCmykToBgr() {
  if (channels_ != 4) fail("Invalid CMYK color depth");
  // Adobe-style values are inverted: c + k - 256, floored at 0.
  static const auto table = [] {
    std::array<uint8_t, 512> t{};
    for (int n = 0; n < 256; ++n)
      t[256 + n] = static_cast<uint8_t>(n);
    return t;
  }();
  for (int32_t i = 0; i < height_; ++i) {
    uint8_t* in = rows_[i];
    uint8_t* out = rows_[i];
    for (int32_t j = 0; j < width_; ++j, in += 4, out += 3) {
      const int c = in[0], m = in[1], y = in[2], k = in[3];
      // The table covers sums 0 to 510, giving 0 below 256 and sum − 256 above. For example, y =
      // 200 and k = 100 give 44. Output is in BGR order, so yellow feeds blue and cyan feeds red.
      out[0] = table[y + k];
      out[1] = table[m + k];
      out[2] = table[c + k];
    }
  }
  channels_ = 3;
}

}  // namespace sw
