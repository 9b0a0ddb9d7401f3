// Arbitrary caption markup and colour texts, drawn by TextBox on a small colour image and by
// the renderer on a small grey raster. Input: the first byte picks the position (its top bit
// the grey raster), the next two are the text and box margins (signed), then the text colour,
// the box colour and the markup, separated by line feeds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image_library/code_page.h"
#include "image_library/font_engine.h"
#include "image_library/image.h"
#include "image_library/text_box.h"

namespace {

constexpr int32_t kWidth = 48;
constexpr int32_t kHeight = 24;

std::shared_ptr<sw::Image> gImage;

void put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::shared_ptr<sw::Image> openImage() {
  std::string bmp = "BM";
  const uint32_t stride = kWidth * 3;
  put(bmp, 54 + stride * kHeight, 4);  // file size
  put(bmp, 0, 4);                      // reserved
  put(bmp, 54, 4);                     // pixel offset
  put(bmp, 40, 4);                     // info header size
  put(bmp, kWidth, 4);
  put(bmp, kHeight, 4);
  put(bmp, 1, 2);   // planes
  put(bmp, 24, 2);  // bits per pixel
  put(bmp, 0, 4);   // no compression
  put(bmp, stride * kHeight, 4);
  put(bmp, 2835, 4);
  put(bmp, 2835, 4);
  put(bmp, 0, 4);
  put(bmp, 0, 4);
  bmp.append(stride * kHeight, '\x60');
  const auto path = std::filesystem::temp_directory_path() /
                    ("fuzz_caption_" + std::to_string(::getpid()) + ".bmp");
  std::ofstream(path, std::ios::binary) << bmp;
  auto image = std::make_shared<sw::Image>();
  image->OpenImageFile(path.string());
  image->GetPel(0, 0);  // decodes
  std::filesystem::remove(path);
  if (!image->LastError().empty()) {
    std::fprintf(stderr, "fuzz_caption: %s\n", image->LastError().c_str());
    std::abort();
  }
  return image;
}

std::string_view nextLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  if (!gImage) gImage = openImage();
  const uint8_t mode = data[0];
  const auto textMargin = static_cast<int8_t>(data[1]);
  const auto boxMargin = static_cast<int8_t>(data[2]);
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string textColor(nextLine(rest));
  const std::string boxColor(nextLine(rest));
  const std::string markup(rest);

  if (mode & 0x80) {
    std::vector<uint8_t> grey(kWidth * kHeight, 0x60);
    std::vector<uint8_t*> rows;
    for (int32_t y = 0; y < kHeight; ++y)
      rows.push_back(grey.data() + y * kWidth);
    sw::CTextBox box(sw::processFontEngine());
    box.setText(sw::toCodePage(markup));
    box.setColors(sw::CBlendColor(sw::colorValue(textColor), mode % 101),
                  sw::CBlendColor(sw::colorValue(boxColor), textMargin));
    const sw::BoxSize bs = box.measure(textMargin);
    if (bs.width < 0 || bs.height < 0) return 0;
    box.render(sw::BlendTarget{rows.data(), kWidth, kHeight, 1}, boxMargin, -boxMargin);
    return 0;
  }
  gImage->SetTextColor(textColor, mode % 101);
  gImage->SetBoxColor(boxColor, data[1] % 101);
  gImage->TextMargin(textMargin);
  gImage->BoxMargin(boxMargin);
  gImage->TextBox(mode % 12 - 1, markup);
  return 0;
}
