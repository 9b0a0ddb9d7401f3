/*
 * Wraps libjpeg for the image library. A replaced error manager longjmps back into callJpeg with
 * libjpeg's formatted message and keeps up to kMaxWarnings warnings, and a progress hook stops a
 * decode after kMaxJpegScans scans. finishJpegCall runs after each guarded call: it hands the
 * warnings on and turns a fatal error into CImageException. decodeGreyScaled runs the header, its
 * checks, the start and the scanline loop as separate guarded calls, and reads its damage report
 * between them.
 */
#include "image_library/jpeg_codec.h"

#include <jerror.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "image_library/image.h"
#include "image_library/raster.h"

namespace sw {
namespace {

// The message is formatted into the manager's buffer before the jump, because the frame that would
// format it is gone after longjmp. The cast holds because pub is JpegErrorManager's first member.
void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings past kMaxWarnings are dropped. finishJpegCall resets the count, so the limit applies to
// each guarded call.
void outputMessage(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (err->warningCount >= JpegErrorManager::kMaxWarnings) return;
  (*cinfo->err->format_message)(cinfo, err->warnings[err->warningCount++]);
}

// libjpeg calls this progress hook during its passes. input_scan_number counts the scans read, so
// scan 1001 ends the decode with a fixed message. The is_decompressor check guards the cast to the
// decompress struct.
void scanLimit(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<jpeg_decompress_struct*>(cinfo);
  if (cinfo->is_decompressor && d->input_scan_number > kMaxJpegScans) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "Image file corrupt");
    std::longjmp(err->jump, 1);
  }
}

// The grey decoder's warnings: anything but extraneous bytes between markers means the
// picture's data is damaged. Its first message is kept for the error.
struct DamageReport {
  bool damaged = false;
  char message[JMSG_LENGTH_MAX] = {};
};

// Replaces emit_message, so the standard warning path through outputMessage is not used in this
// decoder. Non-negative levels are trace messages and are skipped. Only the first warning is
// formatted, so the report names the earliest damage.
void noteDamage(j_common_ptr cinfo, int level) {
  if (level >= 0 || cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) return;  // traces
  auto* report = static_cast<DamageReport*>(cinfo->client_data);
  if (!report->damaged) (*cinfo->err->format_message)(cinfo, report->message);
  report->damaged = true;
}

}  // namespace

// jpeg_std_error fills every hook with libjpeg's defaults, and two are replaced here. The buffers
// are cleared so that a message from an earlier use cannot resurface.
jpeg_error_mgr* installErrorManager(JpegErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.output_message = outputMessage;
  err.message[0] = '\0';
  err.warningCount = 0;
  return &err.pub;
}

void installScanLimit(JpegDecompressor& d) {
  d.progress.progress_monitor = scanLimit;
  // libjpeg updates these counters itself; they start at zero.
  d.progress.pass_counter = d.progress.pass_limit = 0;
  d.progress.completed_passes = d.progress.total_passes = 0;
  d.cinfo.progress = &d.progress;
}

void finishJpegCall(JpegErrorManager& err, Image* image, bool finished) {
  // The count is read and reset before any throw, so the manager starts empty for the next guarded
  // call. Without an image the warnings are dropped, and the exception carries the message
  // errorExit formatted.
  const int count = err.warningCount;
  err.warningCount = 0;
  if (image) {
    for (int i = 0; i < count; ++i)
      image->addError(err.warnings[i]);
  }
  if (!finished) throw CImageException(err.message);
}

void decodeGreyScaled(const uint8_t* data, size_t size, int scaleDenominator, GreyPicture& out) {
  // Only these four denominators are accepted. Any other value, 0 included, throws before any
  // libjpeg state exists.
  if (scaleDenominator != 1 && scaleDenominator != 2 && scaleDenominator != 4 &&
      scaleDenominator != 8) {
    throw CImageException("Invalid scale");
  }
  // live is set only after jpeg_create_decompress returns. If creation stops with a fatal error,
  // the deleter has nothing to destroy.
  std::unique_ptr<JpegDecompressor, JpegDecompressorDeleter> owner(new JpegDecompressor{});
  JpegDecompressor& d = *owner;
  DamageReport report;
  d.cinfo.err = installErrorManager(d.err);
  // This is set after installErrorManager because that call resets every hook.
  d.err.pub.emit_message = noteDamage;
  callJpeg(d.err, nullptr, [&d] { jpeg_create_decompress(&d.cinfo); });
  d.live = true;
  d.cinfo.client_data = &report;
  installScanLimit(d);
  // libjpeg's memory source gives a fake end-of-image marker after the last byte (with a
  // warning), so it never reads beyond them.
  const unsigned long length = static_cast<unsigned long>(std::min<size_t>(size, ULONG_MAX));
  callJpeg(d.err, nullptr, [&d, data, length] {
    jpeg_mem_src(&d.cinfo, data, length);
    jpeg_read_header(&d.cinfo, TRUE);
  });
  // Damage found in the header stops the decode before any buffer is sized.
  if (report.damaged) throw CImageException(report.message);
  // The values are widened to 64 bits so the products cannot overflow: 65500 x 65500 x 3 x 2 fits
  // easily.
  const uint64_t width = d.cinfo.image_width, height = d.cinfo.image_height;
  // A progressive file is buffered whole as DCT coefficients, two bytes a sample.
  const uint64_t buffered = d.cinfo.progressive_mode
                                ? width * height * static_cast<uint64_t>(d.cinfo.num_components) * 2
                                : 0;
  // The check uses the full picture, whatever the scale. A progressive 1000 x 1000 three-component
  // file counts as 6,000,000 buffered bytes.
  if (width * height > CRaster::pixelLimit() || buffered > CRaster::memoryLimit())
    throw CImageException("Out of memory");
  // libjpeg's own allocations get the same memory limit, clamped to fit its long field.
  d.cinfo.mem->max_memory_to_use =
      static_cast<long>(std::min<size_t>(CRaster::memoryLimit(), LONG_MAX));
  // Grey output lets libjpeg skip the colour components. A CMYK file has no grey conversion, so
  // the start ends with libjpeg's unsupported-conversion error.
  d.cinfo.out_color_space = JCS_GRAYSCALE;
  d.cinfo.scale_num = 1;
  d.cinfo.scale_denom = static_cast<unsigned int>(scaleDenominator);
  // The fast integer DCT and plain upsampling trade a little precision for speed; the tests allow
  // 6 levels of difference.
  d.cinfo.dct_method = JDCT_IFAST;
  d.cinfo.do_fancy_upsampling = FALSE;
  callJpeg(d.err, nullptr, [&d] { jpeg_start_decompress(&d.cinfo); });
  // libjpeg rounds partial blocks up: a width of 250 at scale 8 gives 32.
  out.width = static_cast<int>(d.cinfo.output_width);
  out.height = static_cast<int>(d.cinfo.output_height);
  out.pictureWidth = static_cast<int>(width);
  out.pictureHeight = static_cast<int>(height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  // The row table points into out.pixels, so libjpeg writes straight into the buffer. It is built
  // after the resize, which may move the data.
  std::vector<JSAMPROW> rows(static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y)
    rows[static_cast<size_t>(y)] = out.pixels.data() + static_cast<size_t>(y) * out.width;
  JSAMPROW* const rowTable = rows.data();
  // The rest of the file after the last row (its end marker) is not read.
  callJpeg(d.err, nullptr, [&d, rowTable] {
    // jpeg_read_scanlines may return fewer rows than asked, so the loop goes on until
    // output_scanline reaches the height, each time starting at the next row pointer.
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
      jpeg_read_scanlines(&d.cinfo, rowTable + d.cinfo.output_scanline,
                          d.cinfo.output_height - d.cinfo.output_scanline);
    }
  });
  // Damage seen while reading the rows is reported after the decode, so the caller never gets a
  // partly grey picture. One such case is cut-short data, where the memory source supplies an end
  // marker with a warning.
  if (report.damaged) throw CImageException(report.message);
}

}  // namespace sw
