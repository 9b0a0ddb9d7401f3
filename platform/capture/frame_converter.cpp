/*
 * Keeps one libswscale context that toBgr asks for again on every call, so it is reused while the
 * source size, format and wanted size stay the same. Each frame is converted into a caller-owned
 * buffer of tightly packed BGR rows, and the returned picture points into that buffer.
 */
#include "platform/capture/frame_converter.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "common/automation_error.h"

namespace sw::capture {

FrameConverter::~FrameConverter() {
  sws_freeContext(context_);
}

BgrPicture FrameConverter::toBgr(const SourceFrame& source, int32_t width, int32_t height,
                                 std::vector<uint8_t>& out) {
  // Bilinear: the cheapest filter that does not alias a picture scaled down.
  context_ = sws_getCachedContext(context_, source.width, source.height,
                                  static_cast<AVPixelFormat>(source.format), width, height,
                                  AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  // A null context means libswscale cannot make this conversion. The error is raised before out is
  // touched.
  if (!context_) {
    raiseError(kErrInvalidCall, "cannot convert a " + std::to_string(source.width) + " x " +
                                    std::to_string(source.height) + " frame of pixel format " +
                                    std::to_string(source.format) + " to " +
                                    std::to_string(width) + " x " + std::to_string(height));
  }
  // For 640 x 480 the stride is 1920 bytes and out grows to 921600 bytes, with no padding between
  // rows.
  const size_t stride = static_cast<size_t>(width) * 3;
  out.resize(stride * height);
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
  // Converts every source row from 0 to its height. The BgrPicture returned points into out, so it
  // is valid only while out is not resized or freed.
  sws_scale(context_, source.data, source.linesize, 0, source.height, dst, dstStride);
  return {out.data(), width, height, stride};
}

int pixelFormatYuyv() {
  return AV_PIX_FMT_YUYV422;
}
int pixelFormatRgb24() {
  return AV_PIX_FMT_RGB24;
}
int pixelFormatBgr24() {
  return AV_PIX_FMT_BGR24;
}
int pixelFormatYuv420p() {
  return AV_PIX_FMT_YUV420P;
}

}  // namespace sw::capture
