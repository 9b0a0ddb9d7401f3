#include "platform/capture/jpeg_file.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "common/atomic_file.h"
#include "common/automation_error.h"
#include "platform/capture/jpeg_errors.h"

namespace sw::capture {
namespace {

// Where the compressed bytes go: a file, or a buffer libjpeg grows (freed by the caller).
struct Destination {
  FILE* file = nullptr;
  unsigned char** buffer = nullptr;
  unsigned long* size = nullptr;
};

// The whole compression in one frame that holds no object with a destructor, as longjmp needs.
// Returns true when finished; `err.message` says why not.
bool compress(const Destination& out, const BgrPicture& picture, int quality, JpegErrors& err) {
  jpeg_compress_struct cinfo;
  cinfo.err = err.install();
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  if (out.file) {
    jpeg_stdio_dest(&cinfo, out.file);
  } else {
    jpeg_mem_dest(&cinfo, out.buffer, out.size);
  }
  cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.pixels + cinfo.next_scanline * picture.stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
  raiseError(kErrPathFileAccess, "Path/File access error: " + path.string() + ": " + reason);
}

}  // namespace

void writeJpegFile(const std::filesystem::path& path, const BgrPicture& picture, int32_t quality) {
  if (!picture.pixels || picture.width <= 0 || picture.height <= 0 ||
      picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION) {
    fail(path, "no picture to write");
  }
  AtomicOutputFile out(path);
  if (!out.open()) fail(path, std::strerror(errno));
  JpegErrors err;
  if (!compress(Destination{out.stream()}, picture, std::clamp(quality, 1, 100), err)) {
    out.discard();
    fail(path, err.message);
  }
  // libjpeg's stdio destination does not look at fwrite's errors beyond a short count; a
  // failed flush or close (full disk, file-size limit) is caught here.
  if (!out.finish() || !out.replace()) {
    const int savedErrno = errno;
    out.discard();
    fail(path, std::strerror(savedErrno ? savedErrno : EIO));
  }
}

std::string encodeJpeg(const BgrPicture& picture, int32_t quality) {
  if (!picture.pixels || picture.width <= 0 || picture.height <= 0 ||
      picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION) {
    raiseError(kErrInvalidCall, "No picture to encode");
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JpegErrors err;
  const bool done =
      compress(Destination{nullptr, &buffer, &size}, picture, std::clamp(quality, 1, 100), err);
  std::string bytes;
  if (done && buffer) bytes.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (!done) raiseError(kErrInvalidCall, std::string("JPEG encoding failed: ") + err.message);
  return bytes;
}

}  // namespace sw::capture
