// Writing a picture as a baseline JPEG file so that it appears complete or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace sw::capture {

// A picture in memory: rows top to bottom, three bytes a pixel in the order blue, green, red.
struct BgrPicture {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;  // bytes from one row to the next
};

// Encodes `picture` at `quality` (clamped to 1-100) into a hidden temporary file beside `path`,
// which no "*.jpg" pattern matches, then renames it to `path` (AtomicOutputFile). On any
// failure (full disk, file-size limit, unwritable folder) the temporary file is removed, a file
// already at `path` is left as it was, and 75 "Path/File access error" is raised with the
// reason.
void writeJpegFile(const std::filesystem::path& path, const BgrPicture& picture, int32_t quality);

// Encodes `picture` at `quality` (clamped to 1-100) as a baseline JPEG in memory, for the live
// preview. Raises 5 with libjpeg's reason when it cannot.
std::string encodeJpeg(const BgrPicture& picture, int32_t quality);

}  // namespace sw::capture
