// The JPEG writer: the working raster as a baseline JPEG file, rows handed to libjpeg unchanged.
// The file is written beside its destination and takes its place only once complete, so a
// full disk or a crash never leaves a cut-short picture where a whole one was.
#include <cstdio>

#include "common/atomic_file.h"
#include "image_library/image.h"
#include "image_library/image_exception.h"
#include "image_library/jpeg_codec.h"

namespace sw {
namespace {

// One compressor for one file; destroyed whatever happens.
struct JpegCompressor {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err{};
  bool live = false;
  ~JpegCompressor() {
    if (live) jpeg_destroy_compress(&cinfo);
  }
};

// libjpeg's own text for a failed write, also used when closing the file finds one.
constexpr const char* kWriteFailed = "Output file write error --- out of disk space?";

}  // namespace

void Image::writeJpeg(const std::string& path, int32_t quality) {
  JpegCompressor c;
  c.cinfo.err = installErrorManager(c.err);
  callJpeg(c.err, this, [&c] { jpeg_create_compress(&c.cinfo); });
  c.live = true;

  runPendingStep();

  AtomicOutputFile out(path);
  if (!out.open()) throw CImageException("Could not open output jpeg file");

  J_COLOR_SPACE space = JCS_UNKNOWN;
  switch (channels_) {
    case 1:
      space = JCS_GRAYSCALE;
      break;
    case 3:
      space = JCS_EXT_BGR;
      break;
    case 4:
      space = JCS_CMYK;
      break;
    default:
      throw CImageException("Output color depth not supported");
  }
  c.cinfo.image_width = static_cast<JDIMENSION>(width_);
  c.cinfo.image_height = static_cast<JDIMENSION>(height_);
  c.cinfo.input_components = channels_;
  c.cinfo.in_color_space = space;
  FILE* file = out.stream();
  uint8_t* const* rows = working_->rows();
  callJpeg(c.err, this, [&c, file, quality, rows] {
    jpeg_set_defaults(&c.cinfo);
    jpeg_stdio_dest(&c.cinfo, file);
    if (quality != 0) jpeg_set_quality(&c.cinfo, quality, TRUE);
    jpeg_start_compress(&c.cinfo, TRUE);
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
      jpeg_write_scanlines(&c.cinfo, const_cast<JSAMPARRAY>(rows) + c.cinfo.next_scanline,
                           c.cinfo.image_height - c.cinfo.next_scanline);
    }
    jpeg_finish_compress(&c.cinfo);
  });
  if (!out.finish()) throw CImageException(kWriteFailed);
  if (!out.replace()) throw CImageException("Could not open output jpeg file");
}

}  // namespace sw
