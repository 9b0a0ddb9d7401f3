// Test fixtures made on the fly: JPEG files written through libjpeg, BMP and GIF files built
// byte by byte, a scratch folder per test, and a child process for what may hang or must not
// touch the test process.
#pragma once

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace sw::testing {

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("pixmill_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
             std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `body` in a child process and gives back the text it returned, or "<no answer>" when it
// gave none within 30 seconds (the child is then ended). Files the child writes may not grow
// past `maxFileBytes`: a full disk, as a writer sees it.
inline std::string inChildProcess(rlim_t maxFileBytes, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "<no pipe>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of ending us
    const struct rlimit limit {maxFileBytes, maxFileBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string text = body();
    [[maybe_unused]] ssize_t n = ::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  bool ended = false;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 30'000) == 1) {
    char buffer[512];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      ended = true;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (!ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return ended ? text : "<no answer>";
}

inline std::string inChildProcess(const std::function<std::string()>& body) {
  return inChildProcess(RLIM_INFINITY, body);
}

// Samples of pixel (x, y) in the file's component order.
using PixelFn = std::function<std::vector<uint8_t>(int x, int y)>;

inline void writeTestJpeg(const std::string& path, int width, int height, int components,
                          J_COLOR_SPACE space, const PixelFn& pixel, int quality = 95,
                          bool progressive = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_stdio_dest(&c, f);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  if (space == JCS_UNKNOWN) jpeg_set_colorspace(&c, JCS_UNKNOWN);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto p = pixel(x, y);
      std::copy(p.begin(), p.end(), row.begin() + static_cast<ptrdiff_t>(x) * components);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// A flat-coloured colour JPEG (red, green, blue samples).
inline void writeFlatJpeg(const std::string& path, int width, int height, uint8_t r = 90,
                          uint8_t g = 140, uint8_t b = 200) {
  writeTestJpeg(path, width, height, 3, JCS_RGB, [&](int, int) {
    return std::vector<uint8_t>{r, g, b};
  });
}

struct JpegInfo {
  int width = 0;
  int height = 0;
  int components = 0;
};

inline JpegInfo readJpegInfo(const std::string& path) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  JpegInfo info{static_cast<int>(d.image_width), static_cast<int>(d.image_height),
                d.num_components};
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return info;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void putLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 24-bit BMP with a BITMAPINFOHEADER. `pixel` gives red, green, blue of (x, y), y = 0 the top
// row; topDown stores the rows top first with a negative height.
inline std::vector<uint8_t> makeBmp(int width, int height, const PixelFn& pixel,
                                    bool topDown = false, uint32_t headerSize = 40) {
  const int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> b;
  b.push_back('B');  // signature
  b.push_back('M');
  putLe(b, 14 + 40 + stride * height, 4);                          // file size
  putLe(b, 0, 4);                                                  // reserved
  putLe(b, 14 + 40, 4);                                            // offset of the pixels
  putLe(b, headerSize, 4);                                         // info header size
  putLe(b, static_cast<uint32_t>(width), 4);                       // width
  putLe(b, static_cast<uint32_t>(topDown ? -height : height), 4);  // height
  putLe(b, 1, 2);                                                  // planes
  putLe(b, 24, 2);                                                 // bits per pixel
  putLe(b, 0, 4);                                                  // no compression
  putLe(b, static_cast<uint32_t>(stride * height), 4);             // image size
  putLe(b, 2835, 4);                                               // 72 dpi, x
  putLe(b, 2835, 4);                                               // 72 dpi, y
  putLe(b, 0, 4);                                                  // palette colours
  putLe(b, 0, 4);                                                  // important colours
  for (int i = 0; i < height; ++i) {
    const int y = topDown ? i : height - 1 - i;
    for (int x = 0; x < width; ++x) {
      auto p = pixel(x, y);
      b.push_back(p[2]);  // blue
      b.push_back(p[1]);  // green
      b.push_back(p[0]);  // red
    }
    for (int pad = width * 3; pad < stride; ++pad)
      b.push_back(0);
  }
  return b;
}

// A GIF89a of 2 x 1 pixels: the left one red, the right one transparent, and a logical screen
// of screenWidth x screenHeight.
inline std::vector<uint8_t> makeGif(uint16_t screenWidth = 2, uint16_t screenHeight = 1) {
  std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  putLe(b, screenWidth, 2);   // logical screen width
  putLe(b, screenHeight, 2);  // logical screen height
  b.push_back(0x80);          // global colour table of 2 entries
  b.push_back(0);             // background colour index
  b.push_back(0);             // aspect
  for (uint8_t c : {255, 0, 0, 0, 0, 255})
    b.push_back(c);  // red, blue
  for (uint8_t c : {0x21, 0xF9, 4, 0x01, 0, 0, 1, 0})
    b.push_back(c);   // index 1 transparent
  b.push_back(0x2C);  // image descriptor
  putLe(b, 0, 2);     // left
  putLe(b, 0, 2);     // top
  putLe(b, 2, 2);     // width
  putLe(b, 1, 2);     // height
  b.push_back(0);     // no local table
  b.push_back(2);     // LZW minimum code size
  // Codes (3 bits): clear 4, 0, 1, end 5 -> bits 100 000 001 101 -> bytes 0x04 0x0B... packed
  // least significant bit first: 100, 000, 001, 101 = 0b101'001'000'100 -> 0x44 0x0A.
  for (uint8_t c : {2, 0x44, 0x0A, 0})
    b.push_back(c);
  b.push_back(0x3B);  // trailer
  return b;
}

}  // namespace sw::testing
