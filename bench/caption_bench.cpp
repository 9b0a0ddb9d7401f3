// Captions against the JPEG work around them: a snapshot is decoded, gets three captions (a
// camera name, a date and a time) and is encoded again. Goal: the three captions cost at most
// 20 % of the decode and encode of the same 640 x 480 picture.
//
//   build/release/bin/caption_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "image_library/image.h"

namespace sw {
namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

std::filesystem::path scratch(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("caption_bench_" + std::to_string(::getpid()) + "_" + name);
}

void put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A camera-like picture: smooth shading with some edges, written once as a JPEG of quality 90.
const std::string& pictureJpeg() {
  static const std::string path = [] {
    std::string bmp = "BM";
    const uint32_t stride = kWidth * 3;
    put(bmp, 54 + stride * kHeight, 4);
    put(bmp, 0, 4);
    put(bmp, 54, 4);
    put(bmp, 40, 4);
    put(bmp, kWidth, 4);
    put(bmp, kHeight, 4);
    put(bmp, 1, 2);
    put(bmp, 24, 2);
    put(bmp, 0, 4);
    put(bmp, stride * kHeight, 4);
    put(bmp, 2835, 4);
    put(bmp, 2835, 4);
    put(bmp, 0, 4);
    put(bmp, 0, 4);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool door = x > 100 && x < 260 && y > 60 && y < 300;
        bmp.push_back(static_cast<char>(door ? 40 : 120 + 60 * std::sin(x / 37.0)));
        bmp.push_back(static_cast<char>(door ? 50 : 110 + 50 * std::cos(y / 23.0)));
        bmp.push_back(static_cast<char>(door ? 70 : (x * 7 + y * 3) % 256));
      }
    }
    const auto bmpPath = scratch("in.bmp");
    std::ofstream(bmpPath, std::ios::binary) << bmp;
    const auto jpgPath = scratch("in.jpg");
    auto image = std::make_shared<Image>();
    image->OpenImageFile(bmpPath.string());
    image->SaveJpgFile(jpgPath.string(), 90);
    image->Close();
    std::filesystem::remove(bmpPath);
    return jpgPath.string();
  }();
  return path;
}

void BM_DecodeEncode(benchmark::State& state) {
  const std::string in = pictureJpeg();
  const std::string out = scratch("out.jpg").string();
  auto image = std::make_shared<Image>();
  for (auto _ : state) {
    image->OpenImageFile(in);
    image->SaveJpgFile(out, 90);
  }
  if (!image->LastError().empty()) state.SkipWithError(image->LastError().c_str());
  std::filesystem::remove(out);
}
BENCHMARK(BM_DecodeEncode)->Unit(benchmark::kMicrosecond);

void BM_ThreeCaptions(benchmark::State& state) {
  auto image = std::make_shared<Image>();
  image->OpenImageFile(pictureJpeg());
  image->GetPel(0, 0);  // decodes
  image->SetTextColor("white", 100);
  image->SetBoxColor("black", 50);
  image->TextBox(0, "<font size=10>warm-up</font>");  // the font engine starts once per process
  for (auto _ : state) {
    image->TextBox(0, "<font face=Arial size=10>Front Door</font>");
    image->TextBox(2, "<font face=Arial size=10>2026-12-13</font>");
    image->TextBox(8, "<font face=Arial size=10>18:45:07</font>");
  }
  if (!image->LastError().empty()) state.SkipWithError(image->LastError().c_str());
}
BENCHMARK(BM_ThreeCaptions)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sw

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove(sw::scratch("in.jpg"), ec);
  return 0;
}
