// Turning a captured frame (YUYV, RGB, planar YUV as decoders give it) into blue-green-red
// rows at the size a capture asks for, on libswscale.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/capture/jpeg_file.h"

struct SwsContext;

namespace sw::capture {

// A frame in the decoder's or card's layout. `format` is an AVPixelFormat.
struct SourceFrame {
  const uint8_t* data[4] = {};
  int linesize[4] = {};
  int format = -1;
  int32_t width = 0;
  int32_t height = 0;
};

class FrameConverter {
 public:
  FrameConverter() = default;
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Converts and scales `source` into `out` as width x height BGR rows without padding and
  // gives the picture. Raises 5 when the layout cannot be converted.
  BgrPicture toBgr(const SourceFrame& source, int32_t width, int32_t height,
                   std::vector<uint8_t>& out);

 private:
  SwsContext* context_ = nullptr;
};

// The AVPixelFormat values the V4L2 device uses.
int pixelFormatYuyv();
int pixelFormatRgb24();
int pixelFormatBgr24();
int pixelFormatYuv420p();

}  // namespace sw::capture
