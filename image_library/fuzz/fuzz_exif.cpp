// libFuzzer: EXIF data from arbitrary bytes behind a JPEG start, read through a stdio stream
// as the JPEG reader hands it over. With FUZZ_EXIF_DUMP it also reads every summary entry and
// every tag by name and writes the dump.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image_library/exif_data.h"

namespace {

struct NullPage : sw::ExifPageOutput {
  size_t bytes = 0;
  void Write(std::string_view text) override { bytes += text.size(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Start of image, APP1 marker with the largest length, "Exif\0\0": the fuzzer supplies the
  // TIFF block and whatever follows; a first byte of 0 puts a JFIF segment in front instead.
  std::vector<uint8_t> file{0xFF, 0xD8};
  if (size > 0 && data[0] == 0) {
    const uint8_t jfif[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    file.insert(file.end(), jfif, jfif + sizeof jfif);
    ++data;
    --size;
  }
  const uint8_t app1[] = {0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0};
  file.insert(file.end(), app1, app1 + sizeof app1);
  file.insert(file.end(), data, data + size);

  std::FILE* stream = fmemopen(file.data(), file.size(), "rb");
  if (!stream) return 0;
  sw::CExifData exif;
  try {
    exif.Load(stream);
  } catch (const sw::ExifError&) {
  }
  if (std::ftell(stream) != 0) __builtin_trap();  // the stream must be back where it was
#ifdef FUZZ_EXIF_DUMP
  static const char* const kEntries[] = {"Make",     "Model",  "Meter",    "ExpProg",  "Title",
                                         "Comments", "Author", "Keywords", "Subject",  "Date",
                                         "Software", "Res",    "Flash",    "CCDWidth", "Focal",
                                         "s",        "f",      "ISO",      "ExpBias",  "WhiteBal",
                                         "Focus",    "Qual",   "Lens",     "ImageAdj", "Sharpness"};
  size_t total = 0;
  for (const char* name : kEntries)
    total += exif.Text(name).size() + (exif.Number(name) != 0);
  for (const auto& tag : exif.tags()) {
    if (exif.Lookup(tag->name) == nullptr) __builtin_trap();
    total += tag->componentNumber(tag->count ? tag->count - 1 : 0) != 0;
  }
  NullPage page;
  exif.Dump(&page);
  if (!exif.tags().empty() && page.bytes == 0) __builtin_trap();
  (void)total;
#endif
  exif.Clear();
  std::fclose(stream);
  return 0;
}
