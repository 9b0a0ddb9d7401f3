// Decoding one JPEG held in memory (a frame of a webcam's MJPEG stream) into blue-green-red
// rows, on libjpeg-turbo. Webcams leave out the Huffman tables of their frames; the decoder
// then uses the standard ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sw::capture {

struct DecodedPicture {
  std::vector<uint8_t> bgr;  // rows without padding
  int32_t width = 0;
  int32_t height = 0;
};

// Decodes `size` bytes at `data` into `out`; false with `error` set when the data is not a
// whole JPEG.
bool decodeJpeg(const uint8_t* data, size_t size, DecodedPicture& out, std::string& error);

// A small grey picture: one byte a pixel, rows without padding.
struct GreyPicture {
  std::vector<uint8_t> grey;
  int32_t width = 0;
  int32_t height = 0;
};

// Decodes the JPEG at `data` as grey at 1/`scale` of its size (`scale` 1, 2, 4 or 8), which the
// decoder does in its DCT for a fraction of a whole decode's cost: what a look for motion in a
// camera's frames wants. False with `error` set for bytes that are not a whole JPEG or another
// scale.
bool decodeJpegGrey(const uint8_t* data, size_t size, int scale, GreyPicture& out,
                    std::string& error);

// The picture size of the JPEG at `data`, read from its header without decoding: false for
// bytes that do not start with a readable JPEG header or do not end with its end marker (a
// frame cut short).
bool jpegSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

}  // namespace sw::capture
