// libFuzzer target: opens one file of the format named by FUZZ_EXTENSION, decodes it, resizes
// it and writes it out again; a JPEG's bytes are also decoded from memory to grey at reduced
// scale, as motion detection does with each camera frame. Any crash, leak or sanitizer report
// is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "image_library/image.h"
#include "image_library/jpeg_codec.h"

namespace {

std::string scratchFile() {
  return "/tmp/pixmill_fuzz_" + std::to_string(::getpid()) + "." FUZZ_EXTENSION;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Rasters the size of a small photograph and no more: a header claiming more ends in
  // "Out of memory" instead of exhausting the fuzzer's memory.
  sw::CRaster::setMemoryLimit(size_t{64} << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (std::string_view(FUZZ_EXTENSION) == "jpg") {
    static sw::GreyPicture grey;
    for (int scale : {8, 4}) {
      try {
        sw::decodeGreyScaled(data, size, scale, grey);
      } catch (const sw::CImageException&) {
      }
    }
  }
  static const std::string path = scratchFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  sw::Image image;
  image.OpenImageFile(path);
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  image.GetPel(width / 2, height / 2);
  image.ChangeSize(17, 0);
  image.Crop(1, 1, 5, 4);
  image.SaveJpgFile("/dev/null", 50);
  image.Close();
  return 0;
}
