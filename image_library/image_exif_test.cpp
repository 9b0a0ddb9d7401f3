// GetExif and DumpExif of the Image object on real files: JPEG files with an EXIF segment,
// a BMP file, files whose EXIF data is broken.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_library/image.h"
#include "image_library/page_context.h"
#include "image_library/pixmill_script.h"

namespace sw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A small JPEG file (JFIF, 16x8, a colour gradient) as libjpeg writes it.
Bytes smallJpeg() {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 16;
  c.image_height = 8;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(16 * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < 16; ++x) {
      row[x * 3] = static_cast<uint8_t>(x * 16);
      row[x * 3 + 1] = static_cast<uint8_t>(c.next_scanline * 32);
      row[x * 3 + 2] = 128;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// An APP1 "Exif" segment, little-endian: Make, Model (each longer than 3 characters, so
// their data lies outside the entry) and the EXIF directory with an exposure
// time, an f-number and a focal length; `format` is the format field of the Make entry.
Bytes exifSegment(const std::string& make, const std::string& model, uint16_t format = 2) {
  auto le16 = [](Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto le32 = [&](Bytes& b, uint32_t v) { le16(b, uint16_t(v)), le16(b, uint16_t(v >> 16)); };
  Bytes t{'I', 'I', 42, 0, 8, 0, 0, 0};  // TIFF header, first directory at 8
  // Main directory at 8: three entries, data after it at 8 + 2 + 36 + 4 = 50.
  std::string mk = make + '\0', md = model + '\0';
  uint32_t data = 50, sub = data + uint32_t(mk.size() + md.size());
  le16(t, 3);
  le16(t, 0x010F), le16(t, format), le32(t, uint32_t(mk.size())), le32(t, data);
  le16(t, 0x0110), le16(t, 2), le32(t, uint32_t(md.size())), le32(t, data + uint32_t(mk.size()));
  le16(t, 0x8769), le16(t, 4), le32(t, 1), le32(t, sub);
  le32(t, 0);
  t.insert(t.end(), mk.begin(), mk.end());
  t.insert(t.end(), md.begin(), md.end());
  // EXIF directory: three rationals, their data after the directory.
  uint32_t values = sub + 2 + 36 + 4;
  le16(t, 3);
  le16(t, 0x829A), le16(t, 5), le32(t, 1), le32(t, values);       // 1/250 s
  le16(t, 0x829D), le16(t, 5), le32(t, 1), le32(t, values + 8);   // f/2.8
  le16(t, 0x920A), le16(t, 5), le32(t, 1), le32(t, values + 16);  // 7.1 mm
  le32(t, 0);
  for (uint32_t v : {1u, 250u, 28u, 10u, 71u, 10u})
    le32(t, v);
  size_t length = 2 + 6 + t.size();
  Bytes seg{0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
  seg.resize(seg.size() + t.size());
  std::copy(t.begin(), t.end(), seg.end() - static_cast<ptrdiff_t>(t.size()));
  return seg;
}

// The segment right after the start-of-image marker, or after the JFIF segment.
Bytes withExif(const Bytes& jpeg, const Bytes& segment, bool afterJfif) {
  size_t at = afterJfif ? 4 + (jpeg[4] << 8 | jpeg[5]) : 2;
  Bytes out(jpeg.begin(), jpeg.begin() + at);
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

class CapturedPage : public PageContext {
 public:
  explicit CapturedPage(fs::path root) : root_(std::move(root)) {}
  bool MapPath(const std::string& name, std::string& path) override {
    path = (root_ / name).string();
    return true;
  }
  void Write(const std::string& text) override { out += text; }
  std::string out;

 private:
  fs::path root_;
};

class ImageExif : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("image_exif_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const Bytes& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  fs::path dir_;
};

TEST_F(ImageExif, ValuesOfAJpegFileWhereverItsSegmentSits) {
  for (bool afterJfif : {false, true}) {
    std::string path =
        write("photo.jpg", withExif(smallJpeg(), exifSegment("NIKON", "E990"), afterJfif));
    Image image;
    image.OpenImageFile(path);
    ASSERT_EQ(image.LastError(), "");
    struct {
      const char* tag;
      const char* value;
    } cases[] = {
        {"Model", "E990"},        {"main.make", "NIKON"}, {"Main.Make", "NIKON"},
        {"MAKE", "NIKON"},        {"Focal", " 7.1mm"},  // no maker note: no crop factor
        {"s", " 0.004s (1/250)"}, {"f", "f/2.8"},         {"Sub.Nothing", ""},
    };
    for (const auto& c : cases)
      EXPECT_EQ(image.GetExif(c.tag), c.value) << c.tag << afterJfif;
    EXPECT_EQ(image.LastError(), "");
    image.Close();
    EXPECT_EQ(image.GetExif("Model"), "");
    EXPECT_EQ(image.LastError(), "<Image not loaded, GetExif failed>");
  }
}

TEST_F(ImageExif, ReadingExifBeforeDecodingLeavesThePixelsAsTheyAre) {
  std::string path = write("photo.jpg", withExif(smallJpeg(), exifSegment("Camera", "Model One"), true));
  Image plain, withExifFirst;
  plain.OpenImageFile(path);
  withExifFirst.OpenImageFile(path);
  EXPECT_EQ(withExifFirst.GetExif("Model"), "Model One");
  plain.ChangeSize(8, 4);
  withExifFirst.ChangeSize(8, 4);
  ASSERT_EQ(withExifFirst.LastError(), "");
  ASSERT_EQ(withExifFirst.Width(), 8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(withExifFirst.GetPel(x, y), plain.GetPel(x, y));
  // And after decoding, the tags are still there.
  EXPECT_EQ(withExifFirst.GetExif("f"), "f/2.8");
  EXPECT_EQ(plain.GetExif("f"), "f/2.8");
}

TEST_F(ImageExif, BmpAnswersEveryTagWithAnEmptyText) {
  // 2x1 pixels, 24 bits: file header (14 bytes), BITMAPINFOHEADER (40), one padded row (8).
  Bytes bmp{'B', 'M', 62, 0, 0,   0, 0, 0, 0, 0, 54, 0, 0, 0,  // size 62, pixels at 54
            40,  0,   0,  0, 2,   0, 0, 0, 1, 0, 0,  0,        // header size, width 2, height 1
            1,   0,   24, 0, 0,   0, 0, 0, 8, 0, 0,  0,        // planes, 24 bpp, BI_RGB, 8 bytes
            0,   0,   0,  0, 0,   0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  // resolution, colours
            255, 0,   0,  0, 255, 0, 0, 0};                          // blue, green, row padding
  write("plain.bmp", bmp);
  Image image;
  auto page = std::make_shared<CapturedPage>(dir_);
  image.setPageContext(page);
  image.OpenImageFile("plain.bmp");
  ASSERT_EQ(image.LastError(), "");
  for (const char* tag : {"Make", "Model", "Res", "Flash", "Main.Make"})
    EXPECT_EQ(image.GetExif(tag), "");
  image.DumpExif();
  EXPECT_EQ(page->out, "");
  EXPECT_EQ(image.LastError(), "");
}

TEST_F(ImageExif, DumpWritesTheTablesIntoThePage) {
  write("photo.jpg", withExif(smallJpeg(), exifSegment("NIKON", "E990"), false));
  Image image;
  image.DumpExif();  // nothing open
  EXPECT_EQ(image.LastError(), "<Image not loaded, GetExif failed>");
  image.OpenImageFile((dir_ / "photo.jpg").string());
  image.DumpExif();  // outside a page: nothing to write to, no failure
  EXPECT_EQ(image.LastError(), "<Image not loaded, GetExif failed>");
  auto page = std::make_shared<CapturedPage>(dir_);
  image.setPageContext(page);
  image.ErrorOutput(0);  // the tables do not depend on the error output flag
  image.DumpExif();
  EXPECT_EQ(page->out.find("<table border=1><tr bgcolor='#C0C0C0'><td>ShortName</td>"), 0u);
  EXPECT_NE(page->out.find("<tr><td>Main.Model</td><td>Camera Model</td><td>E990</td></tr>"),
            std::string::npos);
  EXPECT_NE(page->out.find("<tr><td>s</td><td>&nbsp;</td><td> 0.004s (1/250)</td></tr>"),
            std::string::npos);
  EXPECT_EQ(page->out.substr(page->out.size() - 8), "</table>");
}

TEST_F(ImageExif, BrokenExifReportsItsMessageOnce) {
  std::string path =
      write("broken.jpg", withExif(smallJpeg(), exifSegment("NIKON", "E990", 99), false));
  Image image;
  image.OpenImageFile(path);
  EXPECT_EQ(image.GetExif("Model"), "");
  EXPECT_EQ(image.LastError(), "<Tag format field not understood, GetExif failed>");
  image.LastError(Variant());
  EXPECT_EQ(image.GetExif("Model"), "");  // not read again until the image is closed
  EXPECT_EQ(image.LastError(), "");
  image.ChangeSize(8, 4);  // the pixels still decode
  EXPECT_EQ(image.LastError(), "");
}

TEST_F(ImageExif, PixmillPrintsTheValues) {
  write("photo.jpg", withExif(smallJpeg(), exifSegment("NIKON", "E990"), false));
  Image image;
  std::ostringstream out, err;
  PixmillScript script(image, out, err);
  script.runLine("OpenImageFile " + (dir_ / "photo.jpg").string());
  script.runLine("GetExif Model");
  script.runLine("GetExif Focal");
  EXPECT_EQ(out.str(), "E990\n 7.1mm\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace sw
