// libjpeg inside the image library: its error manager turns fatal errors into CImageException
// with libjpeg's own message, and collects its warnings for the object's error report.
//
// libjpeg ends a fatal error with longjmp, so every libjpeg call runs through callJpeg(): the
// setjmp sits in a frame that owns no object with a destructor, and the calls made inside it
// are plain C calls.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image_library/image_exception.h"

namespace sw {

class Image;

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first, so that libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  static constexpr int kMaxWarnings = 4;
  char warnings[kMaxWarnings][JMSG_LENGTH_MAX];
  int warningCount;
};

// Installs the standard error manager with its fatal-error and message-output entries replaced.
jpeg_error_mgr* installErrorManager(JpegErrorManager& err);

// Runs `call` (plain libjpeg calls only); true when it finished, false after a fatal error.
// After a fatal error's longjmp the frames it skipped are forgotten (common/fiber_stack.h).
template <class F>
bool tryJpeg(JpegErrorManager& err, F& call) {
  if (setjmp(err.jump)) {
    return false;
  }
  call();
  return true;
}

// Hands the collected warnings to `image` (when given), then raises the fatal error, if any.
void finishJpegCall(JpegErrorManager& err, Image* image, bool finished);

template <class F>
void callJpeg(JpegErrorManager& err, Image* image, F call) {
  const bool finished = tryJpeg(err, call);
  finishJpegCall(err, image, finished);
}

// A decompressor kept from OpenImageFile until Close; destroyed only when live.
struct JpegDecompressor {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  jpeg_progress_mgr progress;
  bool live = false;
};

// Progressive files may hold any number of scans; more than this is a hostile file that would
// keep the decoder busy for minutes.
constexpr int kMaxJpegScans = 1000;
void installScanLimit(JpegDecompressor& d);

// A picture decoded to grey at a reduced scale: what motion detection looks at.
struct GreyPicture {
  int width = 0;  // of the pixels decoded
  int height = 0;
  int pictureWidth = 0;  // of the full picture in the file
  int pictureHeight = 0;
  std::vector<uint8_t> pixels;  // width x height, rows without padding
};

// Decodes the JPEG in `data` (`size` bytes, nothing read beyond them) to grey at
// 1 / `scaleDenominator` of its size: 1, 2, 4 or 8. libjpeg scales inside the inverse DCT
// (at 8 it keeps only each block's average) and skips the colour components, so a quarter-scale
// grey picture costs little more than reading the entropy-coded data.
//
//   GreyPicture small;                                     // kept from frame to frame
//   decodeGreyScaled(frame.data(), frame.size(), 4, small);  // 640 x 480 -> 160 x 120
//
// `out`'s buffer is reused. A file that is not a JPEG, a colour space without a grey form
// (CMYK), a picture over CRaster's pixel or memory limit, more than kMaxJpegScans scans, and
// damaged data (cut short, corrupt entropy-coded data: a half-grey frame would pass for
// motion) throw CImageException with libjpeg's message. Extraneous bytes between markers, which
// some cameras add, are no damage.
void decodeGreyScaled(const uint8_t* data, size_t size, int scaleDenominator, GreyPicture& out);

}  // namespace sw
