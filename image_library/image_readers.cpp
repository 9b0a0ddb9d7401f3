// The three readers: JPEG through libjpeg, BMP and GIF through stb_image after our own header
// checks. Each open step reads only the header; the decode step fills the working raster.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "image_library/image.h"
#include "image_library/image_exception.h"
#include "image_library/jpeg_codec.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace sw {
namespace {

[[noreturn]] void fail(const char* message) {
  throw CImageException(message);
}

// Reads up to `size` bytes at `offset`; the count that came back.
size_t readAt(int fd, uint8_t* out, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

uint16_t u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Refuses a raster of this size before anything is allocated.
void checkRasterFits(uint64_t width, uint64_t height, uint64_t channels, uint64_t extra = 0) {
  if (width > INT32_MAX || height > INT32_MAX || width * height > CRaster::pixelLimit()) {
    fail("Out of memory");
  }
  if (width * height * channels + extra > CRaster::memoryLimit()) fail("Out of memory");
}

// The file's bytes as the decoder asks for them, noting a read or skip past their end: the
// decoder itself takes missing bytes as zeros and carries on.
struct StbSource {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool cutShort = false;

  static int read(void* user, char* out, int n) {
    auto* s = static_cast<StbSource*>(user);
    const size_t take = std::min(s->size - s->pos, static_cast<size_t>(std::max(n, 0)));
    if (take == 0) s->cutShort = true;
    std::memcpy(out, s->data + s->pos, take);
    s->pos += take;
    return static_cast<int>(take);
  }
  static void skip(void* user, int n) {
    auto* s = static_cast<StbSource*>(user);
    if (n < 0) {
      s->pos -= std::min(s->pos, static_cast<size_t>(-static_cast<int64_t>(n)));
    } else if (static_cast<size_t>(n) > s->size - s->pos) {
      s->cutShort = true;
      s->pos = s->size;
    } else {
      s->pos += static_cast<size_t>(n);
    }
  }
  static int eof(void* user) {
    auto* s = static_cast<StbSource*>(user);
    return s->pos >= s->size;
  }
};

// Opens a regular file for reading; -1 for anything else. A pipe or a device would block the
// open or the reads for ever, or never end; the open itself does not wait for a pipe's writer.
int openRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

struct StbPixels {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

void JpegDecompressorDeleter::operator()(JpegDecompressor* d) const {
  if (d->live) jpeg_destroy_decompress(&d->cinfo);
  delete d;
}

// ---- JPEG ----

void Image::JpegOpen(const std::string& path) {
  const int fd = openRegularFile(path);
  if (fd >= 0) {
    stream_ = ::fdopen(fd, "rb");
    if (!stream_) ::close(fd);
  }
  if (!stream_) fail("File not found");
  // libjpeg reads 4 KiB at a time; a larger stream buffer saves a thousand system calls on a
  // 12-megapixel photograph.
  // (glibc takes the size only together with a buffer.)
  constexpr size_t kStreamBuffer = size_t{1} << 18;
  if (!streamBuffer_) streamBuffer_.reset(new (std::nothrow) char[kStreamBuffer]);
  if (streamBuffer_) std::setvbuf(stream_, streamBuffer_.get(), _IOFBF, kStreamBuffer);
  reader_ = Reader::Jpeg;
  decompressor_.reset(new JpegDecompressor{});
  JpegDecompressor& d = *decompressor_;
  d.cinfo.err = installErrorManager(d.err);
  callJpeg(d.err, this, [&d] { jpeg_create_decompress(&d.cinfo); });
  d.live = true;
  installScanLimit(d);
  FILE* stream = stream_;
  callJpeg(d.err, this, [&d, stream] {
    jpeg_stdio_src(&d.cinfo, stream);
    jpeg_read_header(&d.cinfo, TRUE);
  });
  switch (d.cinfo.num_components) {
    case 1:
      d.cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case 3:
      d.cinfo.out_color_space = JCS_EXT_BGR;
      break;
    case 4:
      d.cinfo.out_color_space = JCS_CMYK;
      break;
    default:
      fail("Input color depth not supported");
  }
  width_ = static_cast<int32_t>(d.cinfo.image_width);
  height_ = static_cast<int32_t>(d.cinfo.image_height);
  channels_ = d.cinfo.num_components;
  pending_ = PendingStep::JpegDecode;
}

void Image::JpegDecode() {
  JpegDecompressor& d = *decompressor_;
  if (d.cinfo.global_state != 202 /* DSTATE_READY: header read, nothing decoded */) {
    // An earlier attempt failed part way: start again from the header, so that the retry
    // reports the file's own fault rather than a codec state error.
    const J_COLOR_SPACE space = d.cinfo.out_color_space;
    FILE* stream = stream_;
    callJpeg(d.err, this, [&d, stream] {
      jpeg_abort_decompress(&d.cinfo);
      std::rewind(stream);
      jpeg_stdio_src(&d.cinfo, stream);
      jpeg_read_header(&d.cinfo, TRUE);
    });
    d.cinfo.out_color_space = space;
  }
  // A progressive file is buffered whole as DCT coefficients, two bytes a sample.
  const uint64_t samples = uint64_t{d.cinfo.image_width} * d.cinfo.image_height *
                           static_cast<uint64_t>(d.cinfo.num_components);
  checkRasterFits(d.cinfo.image_width, d.cinfo.image_height,
                  static_cast<uint64_t>(d.cinfo.num_components),
                  d.cinfo.progressive_mode ? samples * 2 : 0);
  d.cinfo.mem->max_memory_to_use =
      static_cast<long>(std::min<size_t>(CRaster::memoryLimit(), LONG_MAX));
  callJpeg(d.err, this, [&d] { jpeg_start_decompress(&d.cinfo); });
  auto raster = std::make_unique<CRaster>();
  raster->Create(static_cast<int32_t>(d.cinfo.output_width),
                 static_cast<int32_t>(d.cinfo.output_height), d.cinfo.output_components);
  uint8_t* const* rows = raster->rows();
  callJpeg(d.err, this, [&d, rows] {
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
      jpeg_read_scanlines(&d.cinfo, const_cast<JSAMPARRAY>(rows) + d.cinfo.output_scanline,
                          d.cinfo.output_height - d.cinfo.output_scanline);
    }
    jpeg_finish_decompress(&d.cinfo);
  });
  if (d.cinfo.out_color_space == JCS_CMYK) {
    raster->ConvertCmykToBgr();
    d.cinfo.out_color_space = JCS_RGB;
  }
  working_ = std::move(raster);
  width_ = working_->width();
  height_ = working_->height();
  channels_ = working_->channels();
  pending_ = PendingStep::Finished;
}

// ---- BMP and GIF ----

void Image::openExclusive(const std::string& path) {
  // Linux has no share modes: the handle is an ordinary read-only one, held until Close.
  fileHandle_ = openRegularFile(path);
  if (fileHandle_ < 0) fail("Could not open source file");
}

void Image::BmpOpen(const std::string& path) {
  openExclusive(path);
  reader_ = Reader::Bmp;
  uint8_t h[30];
  // BITMAPFILEHEADER (14 bytes, "BM" first), then the info header whose size comes first.
  if (readAt(fileHandle_, h, sizeof h, 0) < sizeof h || h[0] != 'B' || h[1] != 'M') {
    fail("Not a bmp image");
  }
  switch (u32(h + 14)) {
    case 12:  // BITMAPCOREHEADER: 16-bit width and height
      width_ = u16(h + 18);
      height_ = u16(h + 20);
      break;
    case 40:  // BITMAPINFOHEADER
    case 64:  // OS/2 2.x
      // Signed: a negative height means rows stored top first; a negative width is no bitmap.
      if (static_cast<int32_t>(u32(h + 18)) < 0) fail("Not a bmp image");
      width_ = static_cast<int32_t>(u32(h + 18));
      height_ = static_cast<int32_t>(u32(h + 22));
      break;
    default:
      fail("Not a bmp image");
  }
  channels_ = 0;
  pending_ = PendingStep::PictureDecode;
}

void Image::GifOpen(const std::string& path) {
  openExclusive(path);
  reader_ = Reader::Gif;
  uint8_t h[10];
  // "GIF", the version letters, then the logical screen width and height.
  if (readAt(fileHandle_, h, sizeof h, 0) < sizeof h || std::memcmp(h, "GIF", 3) != 0) {
    fail("Not a gif image");
  }
  width_ = u16(h + 6);
  height_ = u16(h + 8);
  channels_ = 0;
  pending_ = PendingStep::PictureDecode;
}

void Image::PictureDecode() {
  // The size the header claims, refused before even the file is read: the decoder allocates
  // for it whatever the file holds.
  if (static_cast<uint64_t>(std::abs(int64_t{width_})) * std::abs(int64_t{height_}) >
      CRaster::pixelLimit()) {
    fail("Out of memory");
  }
  struct stat st {};
  if (::fstat(fileHandle_, &st) != 0) fail("File read error");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > INT_MAX || size > CRaster::memoryLimit()) fail("Out of memory");
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!block) fail("Out of memory");
  if (readAt(fileHandle_, block.get(), size, 0) < size) fail("File read error");

  const int length = static_cast<int>(size);
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(block.get(), length, &w, &h, &comp)) fail("Image file corrupt");
  // The decoder reports a top-down bitmap's height as stored, negative.
  if (h < 0 && h != INT_MIN) h = -h;
  if (w <= 0 || h <= 0) fail("Image file corrupt");
  // The decoder's own buffers (a GIF keeps three frames of four bytes per pixel) come first.
  checkRasterFits(static_cast<uint64_t>(w), static_cast<uint64_t>(h), 3,
                  static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 14);
  StbSource source{block.get(), size};
  const stbi_io_callbacks callbacks{&StbSource::read, &StbSource::skip, &StbSource::eof};
  std::unique_ptr<stbi_uc, StbPixels> pixels(
      stbi_load_from_callbacks(&callbacks, &source, &w, &h, &comp, 0));
  if (!pixels) fail("Image file corrupt");
  block.reset();

  auto raster = std::make_unique<CRaster>();
  raster->Create(w, h, 3, nullptr, (w * 3 + 3) & ~3);
  // The decoder gives rows top first, red first, maybe with grey and alpha; transparent pixels
  // are laid on white, as a picture shown on a page would be.
  for (int i = 0; i < h; ++i) {
    const stbi_uc* in = pixels.get() + static_cast<size_t>(i) * w * comp;
    uint8_t* out = raster->row(i);
    for (int j = 0; j < w; ++j, in += comp, out += 3) {
      int r, g, b, a = 255;
      if (comp <= 2) {
        r = g = b = in[0];
        if (comp == 2) a = in[1];
      } else {
        r = in[0];
        g = in[1];
        b = in[2];
        if (comp == 4) a = in[3];
      }
      if (a != 255) {
        r = (r * a + 255 * (255 - a) + 127) / 255;
        g = (g * a + 255 * (255 - a) + 127) / 255;
        b = (b * a + 255 * (255 - a) + 127) / 255;
      }
      out[0] = static_cast<uint8_t>(b);
      out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(r);
    }
    std::memset(out, 0, raster->stride() - static_cast<size_t>(w) * 3);
  }
  // A file that ends before its pixels do still gives a picture, as a JPEG cut short does,
  // and the report says so.
  if (source.cutShort) {
    addError(reader_ == Reader::Gif ? "Premature end of GIF file" : "Premature end of BMP file");
  }
  working_ = std::move(raster);
  width_ = w;
  height_ = h;
  channels_ = 3;
  pending_ = PendingStep::Finished;
}

}  // namespace sw
