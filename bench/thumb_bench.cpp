// Thumb against its floor: the same JPEG decoded by bare libjpeg-turbo, box-averaged and
// encoded again, in the same run. Inputs are photo-like pictures (smooth plasma plus noise)
// made here at quality 90: 640 x 480 and 4000 x 3000, thumbnailed to 200 x 150 at quality 75.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/sample_photo.h"
#include "image_library/image.h"

namespace {

namespace fs = std::filesystem;

// Made once per process on first call and named by the process id, so runs running side by side do
// not share files; main removes it after all benchmarks.
fs::path workFolder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("thumb_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Each size's photo is written on its first request and its path kept, so later calls and both
// floors read the very same file; an empty path marks a size not made yet, and the returned
// reference stays valid because map entries never move.
const fs::path& input(int width, int height) {
  static std::map<std::pair<int, int>, fs::path> made;
  auto& p = made[{width, height}];
  if (p.empty()) {
    p = workFolder() / ("photo_" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
    sw::bench::makePhoto(p, width, height);
  }
  return p;
}

// The target is deleted before each call so every iteration writes a new file, as the floors do;
// an error is checked only once, after the loop.
void thumb(benchmark::State& state) {
  const auto& src = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const fs::path dst = workFolder() / "thumb.jpg";
  sw::Image image;
  for (auto _ : state) {
    fs::remove(dst);
    image.Thumb(src, 200, 150, dst, 75);
  }
  if (!image.LastError().empty()) state.SkipWithError(image.LastError().c_str());
}

// The floor: what any program has to do for the same thumbnail with libjpeg-turbo, written
// plainly: decode into one buffer, average the same boxes, encode.
// The pixel buffer as a plain program gets it (operator new), or the way CRaster gets large
// ones (mmap with huge pages), which tells the codec's share from the page faults' share.
enum class Buffer { Plain, HugePages };

template <Buffer kind>
void bareLibjpeg(benchmark::State& state) {
  const auto& src = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const fs::path dst = workFolder() / "floor.jpg";
  for (auto _ : state) {
    fs::remove(dst);
    jpeg_decompress_struct d{};
    jpeg_error_mgr derr{};
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    FILE* in = std::fopen(src.c_str(), "rb");
    jpeg_stdio_src(&d, in);
    jpeg_read_header(&d, TRUE);
    // Decoding to BGR and encoding from BGR at the same order keeps the channels unchanged end to
    // end.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    const int w = static_cast<int>(d.output_width), h = static_cast<int>(d.output_height);
    const size_t stride = static_cast<size_t>(w) * 3;
    const size_t bytes = stride * h;
    std::unique_ptr<uint8_t[]> plain;
    uint8_t* buffer = nullptr;
    // Plain memory is freed by the unique_ptr when each iteration ends; the mmap buffer is
    // unmapped at the end of the iteration.
    if constexpr (kind == Buffer::Plain) {
      plain.reset(new uint8_t[bytes]);
      buffer = plain.get();
    } else {
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      madvise(p, bytes, MADV_HUGEPAGE);
      buffer = static_cast<uint8_t*>(p);
    }
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = buffer + stride * d.output_scanline;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(in);

    // KeepAspect for 200 x 150 from 4:3 is 200 x 150 itself.
    const int tw = 200, th = 150;
    // Box size is the whole part of the scale ratio: 4000 x 3000 gives 20 x 20 boxes of 400
    // pixels, while 640 x 480 gives a ratio of 3.2, boxes of 3 x 3, and starts at 0, 3, 6, 9, 12,
    // so some source columns and rows are never read.
    const double xr = static_cast<double>(w) / tw, yr = static_cast<double>(h) / th;
    const int bw = std::max(1, static_cast<int>(xr)), bh = std::max(1, static_cast<int>(yr));
    std::vector<uint8_t> out(static_cast<size_t>(tw) * th * 3);
    for (int i = 0; i < th; ++i) {
      // The min clamps a box at the bottom edge; since i * yr stays below h, rows is at least 1.
      const int sy = static_cast<int>(i * yr), rows = std::min(bh, h - sy);
      for (int j = 0; j < tw; ++j) {
        const int sx = static_cast<int>(j * xr), cols = std::min(bw, w - sx);
        // The largest sum is 400 pixels of 255, 102,000, far inside unsigned.
        unsigned s0 = 0, s1 = 0, s2 = 0;
        for (int r = 0; r < rows; ++r) {
          const uint8_t* p = buffer + stride * (sy + r) + sx * 3;
          for (int k = 0; k < cols; ++k, p += 3)
            s0 += p[0], s1 += p[1], s2 += p[2];
        }
        // n is never zero, as rows and cols are each at least 1.
        const unsigned n = static_cast<unsigned>(rows * cols);
        uint8_t* o = &out[(static_cast<size_t>(i) * tw + j) * 3];
        o[0] = static_cast<uint8_t>(s0 / n), o[1] = static_cast<uint8_t>(s1 / n),
        o[2] = static_cast<uint8_t>(s2 / n);
      }
    }

    jpeg_compress_struct c{};
    jpeg_error_mgr cerr{};
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(dst.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = tw;
    c.image_height = th;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = &out[static_cast<size_t>(c.next_scanline) * tw * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    // Keeps the decoded buffer from being treated as dead work.
    benchmark::DoNotOptimize(buffer);
    if constexpr (kind == Buffer::HugePages) munmap(buffer, bytes);
  }
}

// The two arguments arrive as range(0) and range(1) and give run names such as thumb/640/480, the
// keys Finalize looks for.
BENCHMARK(thumb)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(bareLibjpeg<Buffer::Plain>)
    ->Name("bareLibjpeg")
    ->Args({640, 480})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bareLibjpeg<Buffer::HugePages>)
    ->Name("bareLibjpegHugePages")
    ->Args({640, 480})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);

// Prints each Thumb time as a multiple of its floor after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only plain iteration runs that succeeded are kept, by name, so aggregates and skipped runs
  // never enter a ratio.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  // A ratio is printed only when both the Thumb run and that floor ran at the size; the precision
  // argument drops the floor name's trailing slash, and a Thumb at 11 ms over a floor at 10 ms
  // prints 1.100.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* size : {"640/480", "4000/3000"}) {
      auto t = times_.find(std::string("thumb/") + size);
      for (const char* floor : {"bareLibjpeg/", "bareLibjpegHugePages/"}) {
        auto f = times_.find(std::string(floor) + size);
        if (t != times_.end() && f != times_.end()) {
          std::printf("Thumb / %.*s at %s: %.3f (goal <= 1.10)\n",
                      static_cast<int>(std::strlen(floor) - 1), floor, size, t->second / f->second);
        }
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// The work folder is removed only after the reporter has finished.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(workFolder());
}
