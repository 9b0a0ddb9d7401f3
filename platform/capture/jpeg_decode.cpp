/*
 * Decodes an in-memory JPEG with libjpeg in three ways: a full BGR decode, a grey decode shrunk by
 * the decoder's own scaling, and a header-only size read. Each worker installs a JpegErrors. Its
 * fatal handler longjmps back to the worker's setjmp, which destroys the struct and returns false
 * with libjpeg's message kept. A warning count left after a full decode marks a truncated frame
 * and also gives false. The public functions check the scale and size first, then copy the message
 * into the caller's string.
 */
#include "platform/capture/jpeg_decode.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "platform/capture/jpeg_errors.h"

namespace sw::capture {
namespace {

// The whole decompression in one frame that holds no object with a destructor, as longjmp
// needs.
bool decompress(const uint8_t* data, size_t size, DecodedPicture& out, JpegErrors& err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = err.install();
  // Returns nonzero when onFatal jumps back from any later libjpeg call in this frame.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Asks libjpeg for BGR output directly, so the rows need no channel swap for the BGR consumers.
  cinfo.out_color_space = JCS_EXT_BGR;
  // A frame for a still: speed over the last bit of precision.
  cinfo.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int32_t>(cinfo.output_width);
  out.height = static_cast<int32_t>(cinfo.output_height);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
  out.bgr.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are read one at a time straight into out.bgr. At width 640, scanline 2 starts at byte
    // 3840.
    JSAMPROW row = out.bgr.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // A frame cut short decodes with a warning and grey rows: not a picture to keep.
  const bool whole = err.pub.num_warnings == 0;
  if (!whole) std::snprintf(err.message, sizeof err.message, "the frame is cut short");
  jpeg_destroy_decompress(&cinfo);
  return whole;
}

bool decompressGrey(const uint8_t* data, size_t size, int scale, GreyPicture& out,
                    JpegErrors& err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = err.install();
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_GRAYSCALE;
  cinfo.scale_num = 1;
  // The decoder shrinks by 1/scale itself: scale 4 on a 640 x 480 frame gives 160 x 120.
  cinfo.scale_denom = static_cast<unsigned int>(scale);
  cinfo.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int32_t>(cinfo.output_width);
  out.height = static_cast<int32_t>(cinfo.output_height);
  // One byte a pixel, so each row is output_width bytes long.
  out.grey.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row =
        out.grey.data() + static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  const bool whole = err.pub.num_warnings == 0;
  if (!whole) std::snprintf(err.message, sizeof err.message, "the frame is cut short");
  jpeg_destroy_decompress(&cinfo);
  return whole;
}

bool readHeader(const uint8_t* data, size_t size, int32_t& width, int32_t& height,
                JpegErrors& err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = err.install();
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // Only the header is parsed and the image data is never decoded, which is why jpegSize checks
  // the end marker on its own.
  const bool read = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  width = static_cast<int32_t>(cinfo.image_width);
  height = static_cast<int32_t>(cinfo.image_height);
  jpeg_destroy_decompress(&cinfo);
  // A header that parses but gives a zero dimension is still refused.
  return read && width > 0 && height > 0;
}

// Cameras may pad a frame after its end marker: it is looked for near the end.
constexpr size_t kEndMarkerSearch = 64;

bool endsWithEndMarker(const uint8_t* data, size_t size) {
  // Searches backwards through at most the last 64 bytes for the FF D9 pair. Callers pass at least
  // 4 bytes, so size - 1 cannot wrap, and i stays above from, so data[i - 1] never reads below it.
  const size_t from = size > kEndMarkerSearch ? size - kEndMarkerSearch : 0;
  for (size_t i = size - 1; i > from; --i) {
    if (data[i - 1] == 0xFF && data[i] == 0xD9) return true;  // EOI
  }
  return false;
}

}  // namespace

bool jpegSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
  // The first two bytes must be the start marker FF D8 before libjpeg sees anything.
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;  // SOI
  if (!endsWithEndMarker(data, size)) return false;
  JpegErrors err;
  return readHeader(data, size, width, height, err);
}

bool decodeJpegGrey(const uint8_t* data, size_t size, int scale, GreyPicture& out,
                    std::string& error) {
  // Any other scale is refused here, before libjpeg is called.
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
    error = "a scale of 1, 2, 4 or 8";
    return false;
  }
  // Fewer than 4 bytes cannot hold both a start and an end marker, so such data is refused as
  // empty.
  if (!data || size < 4) {
    error = "an empty frame";
    return false;
  }
  JpegErrors err;
  const bool ok = decompressGrey(data, size, scale, out, err);
  if (!ok) error = err.message;
  return ok;
}

bool decodeJpeg(const uint8_t* data, size_t size, DecodedPicture& out, std::string& error) {
  if (!data || size < 4) {
    error = "an empty frame";
    return false;
  }
  JpegErrors err;
  const bool ok = decompress(data, size, out, err);
  if (!ok) error = err.message;
  return ok;
}

}  // namespace sw::capture
