// Loading all EXIF tags of camera files: our reader (every tag read and formatted, maker note
// and summary entries included) against libexif on the same files in the same run.
// The files: the goexif camera samples (Debian's golang-github-rwcarlsen-goexif-dev), each
// sample's EXIF segment in front of a small JPEG image, written to the temporary folder.
#include <benchmark/benchmark.h>
#include <libexif/exif-data.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_library/exif_data.h"

namespace {

namespace fs = std::filesystem;

const char* const kSamples = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples/";
const char* const kNoSamples =
    "goexif samples not installed (scripts/install-deps installs golang-github-rwcarlsen-goexif-dev)";

struct Sample {
  const char* label;
  const char* file;
};
// A Canon with its maker note and settings arrays, a Nikon, an Olympus, a Pentax.
constexpr Sample kFiles[] = {
    {"canon", "2012-12-21-11-15-19-sep-IMG_0001.jpg"},
    {"nikon", "2006-11-11-19-17-56-sep-2006-11-11-19-17-56a.jpg"},
    {"olympus", "2010-09-02-08-43-02-sep-2010-09-02-08-43-02a.jpg"},
    {"pentax", "2009-04-23-07-21-35-sep-2009-04-23-07-21-35a.jpg"},
};

std::vector<char> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The sample's APP1 segment (padded to its stated length) before small.jpg's image data.
std::string prepare(const Sample& s) {
  std::vector<char> sample = readAll(fs::path(kSamples) / s.file);
  std::vector<char> small = readAll(EXIF_SMALL_JPEG);
  if (sample.size() < 6 || small.size() < 4) return {};
  auto u8 = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)); };
  size_t length = u8(sample[4]) << 8 | u8(sample[5]);
  std::vector<char> out(sample.begin(), sample.begin() + std::min(sample.size(), 4 + length));
  out.resize(4 + length, 0);
  size_t at = 2;  // skip small.jpg's APPn segments
  while (at + 4 < small.size() && u8(small[at]) == 0xFF && (u8(small[at + 1]) & 0xF0) == 0xE0)
    at += 2 + (u8(small[at + 2]) << 8 | u8(small[at + 3]));
  out.insert(out.end(), small.begin() + static_cast<long>(at), small.end());
  fs::path path = fs::temp_directory_path() / (std::string("exif_bench_") + s.label + ".jpg");
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  return path.string();
}

void ours(benchmark::State& state, const Sample& s) {
  std::string path = prepare(s);
  if (path.empty()) return state.SkipWithError(kNoSamples);
  size_t tags = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    sw::CExifData exif;
    try {
      exif.Load(f);
    } catch (const sw::ExifError&) {
    }
    tags = exif.tags().size();
    benchmark::DoNotOptimize(exif.Text("Model"));
    std::fclose(f);
  }
  state.counters["tags"] = static_cast<double>(tags);
}

// libexif parses the entries; formatting each value is a separate step, measured on its own.
void libexif(benchmark::State& state, const Sample& s, bool formatValues) {
  std::string path = prepare(s);
  if (path.empty()) return state.SkipWithError(kNoSamples);
  size_t tags = 0;
  char buf[1024];
  for (auto _ : state) {
    ExifData* d = exif_data_new_from_file(path.c_str());
    tags = 0;
    if (d) {
      for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
        ExifContent* c = d->ifd[i];
        tags += c->count;
        if (formatValues)
          for (unsigned j = 0; j < c->count; ++j)
            benchmark::DoNotOptimize(exif_entry_get_value(c->entries[j], buf, sizeof buf));
      }
      exif_data_unref(d);
    }
  }
  state.counters["tags"] = static_cast<double>(tags);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Sample& s : kFiles) {
    benchmark::RegisterBenchmark((std::string("ExifLoad/ours/") + s.label).c_str(),
                                 [&s](benchmark::State& st) { ours(st, s); });
    benchmark::RegisterBenchmark((std::string("ExifLoad/libexif/") + s.label).c_str(),
                                 [&s](benchmark::State& st) { libexif(st, s, false); });
    benchmark::RegisterBenchmark((std::string("ExifLoad/libexif+format/") + s.label).c_str(),
                                 [&s](benchmark::State& st) { libexif(st, s, true); });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
