#include "image_library/jpeg_codec.h"

#include "image_library/image.h"

namespace sw {
namespace {

void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void outputMessage(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (err->warningCount >= JpegErrorManager::kMaxWarnings) return;
  (*cinfo->err->format_message)(cinfo, err->warnings[err->warningCount++]);
}

void scanLimit(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<jpeg_decompress_struct*>(cinfo);
  if (cinfo->is_decompressor && d->input_scan_number > kMaxJpegScans) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "Image file corrupt");
    std::longjmp(err->jump, 1);
  }
}

}  // namespace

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
  d.progress.pass_counter = d.progress.pass_limit = 0;
  d.progress.completed_passes = d.progress.total_passes = 0;
  d.cinfo.progress = &d.progress;
}

void finishJpegCall(JpegErrorManager& err, Image* image, bool finished) {
  const int count = err.warningCount;
  err.warningCount = 0;
  if (image) {
    for (int i = 0; i < count; ++i)
      image->addError(err.warnings[i]);
  }
  if (!finished) throw CImageException(err.message);
}

}  // namespace sw
