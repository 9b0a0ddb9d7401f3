// Reads a JPEG file back for tests: its size and its pixels as blue, green, red.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace sw::capture::testing {

struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  // The mean of one channel (0 blue, 1 green, 2 red) over a rectangle [x0, x1) x [y0, y1).
  double mean(int channel, int x0, int y0, int x1, int y1) const {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        sum += bgr[(static_cast<size_t>(y) * width + x) * 3 + channel];
    return sum / ((x1 - x0) * (y1 - y0));
  }
};

namespace detail {
struct Err {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
inline void onFatal(j_common_ptr c) {
  std::longjmp(reinterpret_cast<Err*>(c->err)->jump, 1);
}
inline bool decode(FILE* f, DecodedJpeg& out) {
  jpeg_decompress_struct cinfo;
  Err err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onFatal;
  err.pub.output_message = [](j_common_ptr) {};
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.bgr.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.bgr.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  // A file cut short decodes with a warning and grey rows: not whole.
  const bool whole = err.pub.num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return whole;
}
}  // namespace detail

// No value when the file is missing or is not a whole JPEG.
inline std::optional<DecodedJpeg> decodeJpeg(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  DecodedJpeg out;
  const bool ok = detail::decode(f, out);
  std::fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

// The same for bytes in memory (a preview's picture).
inline std::optional<DecodedJpeg> decodeJpegBytes(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  FILE* f = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!f) return std::nullopt;
  DecodedJpeg out;
  const bool ok = detail::decode(f, out);
  std::fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace sw::capture::testing
