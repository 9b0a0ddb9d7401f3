// A photograph-like JPEG for the benchmarks that read captures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace sw::bench {

// A plasma of a few sine waves per channel with Gaussian noise on top: it compresses like a
// photograph, neither flat nor random.
inline void makePhoto(const std::filesystem::path& path, int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::mt19937 rng(42);
  std::normal_distribution<float> noise(0.f, 9.f);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) / width, v = static_cast<float>(y) / height;
      const float base[3] = {
          128 + 90 * std::sin(6.1f * u + 2.3f * v) + 30 * std::sin(23.f * u * v),
          128 + 80 * std::sin(4.7f * v - 3.1f * u + 1.f) + 25 * std::cos(17.f * (u - v)),
          128 + 85 * std::cos(5.3f * (u + v)) + 20 * std::sin(31.f * u)};
      for (int k = 0; k < 3; ++k) {
        row[x * 3 + k] = static_cast<uint8_t>(std::clamp(base[k] + noise(rng), 0.f, 255.f));
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

}  // namespace sw::bench
