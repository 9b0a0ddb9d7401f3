// The three readers: header checks, decoding, and what hostile or broken files end in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "image_library/image.h"
#include "image_library/test_images.h"

namespace sw {
namespace {

using testing::makeBmp;
using testing::makeGif;
using testing::readBytes;
using testing::ScratchFolder;
using testing::writeBytes;
using testing::writeFlatJpeg;

std::vector<uint8_t> gradient(int x, int y) {
  return {static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), 77};
}

// Restores the raster memory limit at the end of a test that lowers it.
struct MemoryLimit {
  explicit MemoryLimit(size_t bytes) : saved(CRaster::memoryLimit()) {
    CRaster::setMemoryLimit(bytes);
  }
  ~MemoryLimit() { CRaster::setMemoryLimit(saved); }
  size_t saved;
};

// Restores the pixel limit at the end of a test that changes it.
struct PixelLimit {
  explicit PixelLimit(uint64_t pixels) : saved(CRaster::pixelLimit()) {
    CRaster::setPixelLimit(pixels);
  }
  ~PixelLimit() { CRaster::setPixelLimit(saved); }
  uint64_t saved;
};

// Offset of the first SOF0 marker's height field in a baseline JPEG.
size_t sofSizeOffset(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 5;  // marker, length(2), precision
  }
  return 0;
}

TEST(BmpReaderTest, HeaderChecks) {
  ScratchFolder dir;
  auto bmp = makeBmp(3, 2, gradient);
  auto core = bmp;  // BITMAPCOREHEADER: 12-byte header, 16-bit sizes at 18 and 20
  core[14] = 12;
  core[18] = 7, core[19] = 1, core[20] = 9, core[21] = 0;
  auto negativeWidth = bmp;  // width -3 at byte 18, signed 32-bit little-endian
  negativeWidth[18] = 0xFD, negativeWidth[19] = negativeWidth[20] = negativeWidth[21] = 0xFF;
  writeFlatJpeg(dir / "jpeg_inside.bmp", 4, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string lastError;
    int32_t width, height;
  } cases[] = {
      {"plain", bmp, "", 3, 2},
      {"top-down", makeBmp(3, 2, gradient, true), "", 3, -2},
      {"core header", core, "", 263, 9},
      {"OS/2 2.x header", makeBmp(3, 2, gradient, false, 64), "", 3, 2},
      {"version 4 header", makeBmp(3, 2, gradient, false, 108),
       "<Not a bmp image, Image File Open failed>", 0, 0},
      {"negative width", negativeWidth, "<Not a bmp image, Image File Open failed>", 0, 0},
      {"29 bytes", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 29),
       "<Not a bmp image, Image File Open failed>", 0, 0},
      {"no BM", std::vector<uint8_t>(40, 'x'), "<Not a bmp image, Image File Open failed>", 0, 0},
      {"empty", {}, "<Not a bmp image, Image File Open failed>", 0, 0},
      {"a JPEG named bmp", readBytes(dir / "jpeg_inside.bmp"),
       "<Not a bmp image, Image File Open failed>", 0, 0},
  };
  for (const auto& c : cases) {
    writeBytes(dir / "t.bmp", c.bytes);
    Image image;
    image.OpenImageFile(dir / "t.bmp");
    EXPECT_EQ(image.LastError(), c.lastError) << c.name;
    if (!c.lastError.empty()) continue;
    EXPECT_EQ(image.Width(), c.width) << c.name;
    EXPECT_EQ(image.Height(), c.height) << c.name;
    EXPECT_EQ(image.channels(), 0) << c.name;
  }
}

TEST(BmpReaderTest, DecodesEitherRowOrder) {
  ScratchFolder dir;
  for (bool topDown : {false, true}) {
    writeBytes(dir / "t.bmp", makeBmp(5, 3, gradient, topDown));
    Image image;
    image.OpenImageFile(dir / "t.bmp");
    EXPECT_EQ(image.GetPel(4, 2), (64 << 16) | (32 << 8) | 77) << topDown;
    EXPECT_EQ(image.GetPel(0, 0), 77) << topDown;
    EXPECT_EQ(image.Height(), 3);  // the decoded height, positive
    EXPECT_EQ(image.channels(), 3);
    EXPECT_EQ(image.workingRaster()->stride(), 16u);  // 15 bytes rounded up to 4
    // 0 for a side means the decoded size, even before the decode ran.
    Image other;
    other.OpenImageFile(dir / "t.bmp");
    other.ChangeSize(0, 0);
    EXPECT_EQ(other.LastError(), "");
    EXPECT_EQ(other.Height(), 3);
  }
}

TEST(BmpReaderTest, BrokenPixelsFailOnDecodeAndAgainOnRetry) {
  ScratchFolder dir;
  auto bmp = makeBmp(4, 4, gradient);
  bmp.resize(40);  // the info header is cut short
  writeBytes(dir / "t.bmp", bmp);
  Image image;
  image.OpenImageFile(dir / "t.bmp");
  EXPECT_EQ(image.Width(), 4);
  image.ChangeSize(2, 2);
  EXPECT_EQ(image.LastError(), "<Image file corrupt, Image ChangeSize failed>");
  image.LastError(Variant());
  image.GetPel(0, 0);  // the decode step is still pending and runs again
  EXPECT_EQ(image.LastError(), "<Image file corrupt, Image ChangeSize failed>");
}

// A file that ends before its pixels decodes as far as it goes, and says so, as a JPEG does.
TEST(ReaderTest, FilesCutShortDecodeWithAWarning) {
  ScratchFolder dir;
  const auto bmp = makeBmp(4, 4, gradient);  // 54 bytes of headers, 4 rows of 12 bytes
  const auto gif = makeGif();  // ..., 3 bytes of LZW data at 48, block end 0 at 51, trailer
  auto cut = [](std::vector<uint8_t> b, size_t size) {
    b.resize(size);
    return b;
  };
  struct Case {
    const char* name;
    const char* file;
    std::vector<uint8_t> bytes;
    std::string lastError;  // after GetPel, which decodes
  } cases[] = {
      {"whole BMP", "t.bmp", bmp, ""},
      {"whole top-down BMP", "t.bmp", makeBmp(4, 4, gradient, true), ""},
      {"BMP without its last row", "t.bmp", cut(bmp, 54 + 36), "<Premature end of BMP file>"},
      {"BMP with half a row", "t.bmp", cut(bmp, 54 + 30), "<Premature end of BMP file>"},
      {"BMP of headers only", "t.bmp", cut(bmp, 54), "<Premature end of BMP file>"},
      {"whole GIF", "t.gif", gif, ""},
      {"GIF without its trailer", "t.gif", cut(gif, gif.size() - 1), ""},
      {"GIF without the end of its image data", "t.gif", cut(gif, gif.size() - 2),
       "<Premature end of GIF file>"},
      {"GIF cut inside its image data", "t.gif", cut(gif, gif.size() - 3),
       "<Premature end of GIF file>"},
  };
  for (const auto& c : cases) {
    writeBytes(dir / c.file, c.bytes);
    Image image;
    image.OpenImageFile(dir / c.file);
    image.GetPel(0, 0);
    EXPECT_EQ(image.LastError(), c.lastError) << c.name;
    EXPECT_EQ(image.channels(), 3) << c.name;  // decoded all the same
  }
}

// The sizes of the reported files: 4.7 GB, 2.35 GB and 1.75 GB were asked for by a few bytes.
TEST(ReaderTest, ClaimsAboveThePixelLimitFailBeforeAllocating) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "good.jpg", 16, 16);
  auto jpeg = readBytes(dir / "good.jpg");
  const size_t at = sofSizeOffset(jpeg);
  ASSERT_NE(at, 0u);
  jpeg[at] = 40000 >> 8, jpeg[at + 1] = 40000 & 0xFF;      // height 40000
  jpeg[at + 2] = 40000 >> 8, jpeg[at + 3] = 40000 & 0xFF;  // width 40000
  auto bmp = makeBmp(1, 1, gradient);
  bmp.resize(54);  // the headers alone
  for (int i = 0; i < 4; ++i)
    bmp[18 + i] = bmp[22 + i] = static_cast<uint8_t>(20000 >> (8 * i));  // 20000 x 20000
  auto gif = makeGif(16000, 16000);
  gif.resize(35);  // the screen, its colour table and part of the frame
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    int32_t width;
  } cases[] = {{"t.jpg", jpeg, 40000}, {"t.bmp", bmp, 20000}, {"t.gif", gif, 16000}};
  for (const auto& c : cases) {
    writeBytes(dir / c.file, c.bytes);
    Image image;
    image.OpenImageFile(dir / c.file);
    EXPECT_EQ(image.Width(), c.width) << c.file;  // the header is still read
    image.GetPel(0, 0);
    EXPECT_EQ(image.LastError(), "<Out of memory, Image ChangeSize failed>") << c.file;
    EXPECT_EQ(image.workingRaster(), nullptr) << c.file;
  }
}

TEST(ReaderTest, ThePixelLimitIsASetting) {
  ScratchFolder dir;
  PixelLimit limit(100 * 80);
  writeFlatJpeg(dir / "at.jpg", 100, 80);
  writeFlatJpeg(dir / "above.jpg", 101, 80);
  writeBytes(dir / "at.bmp", makeBmp(100, 80, gradient));
  writeBytes(dir / "above.bmp", makeBmp(100, 81, gradient));
  struct Case {
    const char* file;
    std::string lastError;
  } cases[] = {
      {"at.jpg", ""},
      {"above.jpg", "<Out of memory, Image ChangeSize failed>"},
      {"at.bmp", ""},
      {"above.bmp", "<Out of memory, Image ChangeSize failed>"},
  };
  for (const auto& c : cases) {
    Image image;
    image.OpenImageFile(dir / c.file);
    image.GetPel(0, 0);
    EXPECT_EQ(image.LastError(), c.lastError) << c.file;
  }
  // Enlarging past it fails as well, and keeps the image.
  Image image;
  image.OpenImageFile(dir / "at.jpg");
  image.AllowEnlarge(1);
  image.ChangeSize(200, 160);
  EXPECT_EQ(image.LastError(), "<Out of memory, Image ChangeSize failed>");
  EXPECT_EQ(image.Width(), 100);
}

// Anything but a regular file is refused when it is opened: a pipe would block the open or the
// reads for ever, a device might never end.
TEST(ReaderTest, OnlyRegularFilesOpen) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "good.jpg", 8, 8);
  const std::map<std::string, std::vector<uint8_t>> goodFile = {
      {"jpg", readBytes(dir / "good.jpg")},
      {"bmp", makeBmp(2, 2, gradient)},
      {"gif", makeGif()},
  };
  const std::map<std::string, std::string> refusal = {
      {"jpg", "<File not found, Image File Open failed>"},
      {"bmp", "<Could not open source file, Image File Open failed>"},
      {"gif", "<Could not open source file, Image File Open failed>"},
  };
  for (const std::string ext : {"jpg", "bmp", "gif"}) {
    // A pipe that holds a whole file and has a writer, so that even opening it does not wait.
    const std::string fifo = dir / ("pipe." + ext);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const auto& bytes = goodFile.at(ext);
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::filesystem::create_directory(dir / ("folder." + ext));
    std::filesystem::create_symlink("/dev/zero", dir / ("device." + ext));
    for (const std::string kind : {"pipe", "folder", "device"}) {
      // In a child: where a pipe is read as a file, the reads wait for the writer for ever.
      const std::string lastError = testing::inChildProcess([&] {
        Image image;
        image.OpenImageFile(dir / (kind + "." + ext));
        return image.LastError();
      });
      EXPECT_EQ(lastError, refusal.at(ext)) << kind << "." << ext;
    }
    ::close(writer);
  }
}

TEST(BmpReaderTest, HugeClaimsFailBeforeAllocating) {
  ScratchFolder dir;
  MemoryLimit limit(size_t{256} << 20);
  auto bmp = makeBmp(4, 4, gradient);
  // 65500 x 65500 pixels claimed by a file of a few bytes.
  for (int i = 0; i < 4; ++i)
    bmp[18 + i] = bmp[22 + i] = static_cast<uint8_t>(65500 >> (8 * i));
  writeBytes(dir / "t.bmp", bmp);
  Image image;
  image.OpenImageFile(dir / "t.bmp");
  EXPECT_EQ(image.Width(), 65500);
  image.GetPel(0, 0);
  EXPECT_EQ(image.LastError(), "<Out of memory, Image ChangeSize failed>");
}

TEST(BmpReaderTest, FilesStayReadableByOthersWhileOpen) {
  ScratchFolder dir;
  writeBytes(dir / "t.bmp", makeBmp(2, 2, gradient));
  Image a, b;
  a.OpenImageFile(dir / "t.bmp");
  b.OpenImageFile(dir / "t.bmp");
  EXPECT_EQ(b.LastError(), "");
  EXPECT_EQ(readBytes(dir / "t.bmp").size(), makeBmp(2, 2, gradient).size());
  EXPECT_EQ(a.GetPel(1, 1), b.GetPel(1, 1));
}

TEST(GifReaderTest, HeaderChecks) {
  ScratchFolder dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string lastError;
  } cases[] = {
      {"GIF89a", makeGif(320, 200), ""},
      {"version letters are not read",
       [] {
         auto g = makeGif(320, 200);
         g[3] = g[4] = g[5] = '?';
         return g;
       }(),
       ""},
      {"9 bytes",
       {'G', 'I', 'F', '8', '9', 'a', 64, 1, 200},
       "<Not a gif image, Image File Open failed>"},
      {"no GIF", std::vector<uint8_t>(20, 'x'), "<Not a gif image, Image File Open failed>"},
  };
  for (const auto& c : cases) {
    writeBytes(dir / "t.gif", c.bytes);
    Image image;
    image.OpenImageFile(dir / "t.gif");
    EXPECT_EQ(image.LastError(), c.lastError) << c.name;
    if (!c.lastError.empty()) continue;
    EXPECT_EQ(image.Width(), 320) << c.name;
    EXPECT_EQ(image.Height(), 200) << c.name;
  }
}

TEST(GifReaderTest, FirstFrameWithTransparencyOnWhite) {
  ScratchFolder dir;
  writeBytes(dir / "t.gif", makeGif());
  Image image;
  image.OpenImageFile(dir / "t.gif");
  EXPECT_EQ(image.GetPel(0, 0), 0xFF0000);
  EXPECT_EQ(image.GetPel(1, 0), 0xFFFFFF);  // the transparent pixel
  EXPECT_EQ(image.channels(), 3);

  auto cut = makeGif();
  cut.resize(20);  // the colour table stops short
  writeBytes(dir / "cut.gif", cut);
  Image broken;
  broken.OpenImageFile(dir / "cut.gif");
  broken.GetPel(0, 0);
  EXPECT_EQ(broken.LastError(), "<Image file corrupt, Image ChangeSize failed>");
}

TEST(JpegReaderTest, BrokenFiles) {
  ScratchFolder dir;
  testing::writeTestJpeg(dir / "good.jpg", 256, 256, 3, JCS_RGB, [](int x, int y) {
    return std::vector<uint8_t>{uint8_t(x * y), uint8_t(x ^ y), uint8_t(x + 3 * y)};
  });
  const auto good = readBytes(dir / "good.jpg");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string openError;    // LastError after OpenImageFile
    std::string decodeError;  // after GetPel, when the open went through
  } cases[] = {
      {"empty", {}, "<Empty input file, Image File Open failed>", ""},
      {"not a JPEG",
       {'B', 'M', 1, 2, 3, 4},
       "<Not a JPEG file: starts with 0x42 0x4d, Image File Open failed>",
       ""},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 100),
       "<Premature end of JPEG file, JPEG datastream contains no image, Image File Open failed>",
       ""},
      {"data cut", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), "",
       "<Premature end of JPEG file>"},  // a warning: the pixels are still decoded
  };
  for (const auto& c : cases) {
    writeBytes(dir / "t.jpg", c.bytes);
    Image image;
    image.OpenImageFile(dir / "t.jpg");
    EXPECT_EQ(image.LastError(), c.openError) << c.name;
    if (!c.openError.empty()) continue;
    image.GetPel(0, 0);
    EXPECT_EQ(image.LastError(), c.decodeError) << c.name;
  }
}

TEST(JpegReaderTest, FatalDecodeErrorsRepeatOnRetry) {
  ScratchFolder dir;
  // A progressive file is read whole when decoding starts; its later scan headers are only
  // looked at then.
  testing::writeTestJpeg(
      dir / "good.jpg", 64, 64, 3, JCS_RGB, [](int x, int y) { return gradient(x % 16, y % 16); },
      90, true);
  auto bytes = readBytes(dir / "good.jpg");
  std::vector<size_t> scans;
  for (size_t i = 2; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scans.push_back(i);
  }
  ASSERT_GE(scans.size(), 3u);
  // SOS: marker(2), length(2), component count(1), then the first component's id.
  bytes[scans[2] + 5] = 0x77;
  writeBytes(dir / "t.jpg", bytes);
  Image image;
  image.OpenImageFile(dir / "t.jpg");
  EXPECT_EQ(image.LastError(), "");
  image.GetPel(0, 0);
  const std::string first = image.LastError();
  EXPECT_EQ(first, "<Invalid component ID 119 in SOS, Image ChangeSize failed>");
  image.GetPel(0, 0);
  EXPECT_EQ(image.LastError(), first);  // the same failure, not a codec state error
}

TEST(JpegReaderTest, EndlessScansAreCutShort) {
  ScratchFolder dir;
  testing::writeTestJpeg(
      dir / "p.jpg", 16, 16, 3, JCS_RGB, [](int x, int y) { return gradient(x, y); }, 90, true);
  auto bytes = readBytes(dir / "p.jpg");
  // The last scan (its SOS marker up to EOI) repeated a few thousand times: each copy is one
  // more scan for a progressive decoder to run.
  size_t last = 0;
  for (size_t i = 2; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) last = i;
  }
  ASSERT_NE(last, 0u);
  const std::vector<uint8_t> scan(bytes.begin() + static_cast<ptrdiff_t>(last), bytes.end() - 2);
  bytes.resize(bytes.size() - 2);
  for (int i = 0; i < 3000; ++i)
    bytes.insert(bytes.end(), scan.begin(), scan.end());
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  writeBytes(dir / "t.jpg", bytes);
  Image image;
  image.OpenImageFile(dir / "t.jpg");
  image.GetPel(0, 0);
  const std::string e = image.LastError();
  EXPECT_TRUE(e.ends_with(", Image file corrupt, Image ChangeSize failed>")) << e;
}

TEST(JpegReaderTest, HugeClaimsFailBeforeAllocating) {
  ScratchFolder dir;
  MemoryLimit limit(size_t{256} << 20);
  writeFlatJpeg(dir / "good.jpg", 16, 16);
  auto bytes = readBytes(dir / "good.jpg");
  const size_t at = sofSizeOffset(bytes);
  ASSERT_NE(at, 0u);
  bytes[at] = 0xFF, bytes[at + 1] = 0xDC;      // height 65500
  bytes[at + 2] = 0xFF, bytes[at + 3] = 0xDC;  // width 65500
  writeBytes(dir / "t.jpg", bytes);
  Image image;
  image.OpenImageFile(dir / "t.jpg");
  EXPECT_EQ(image.Width(), 65500);
  image.ChangeSize(100, 100);
  EXPECT_EQ(image.LastError(), "<Out of memory, Image ChangeSize failed>");
}

TEST(ReaderTest, OpeningAnotherFileClosesTheFirst) {
  ScratchFolder dir;
  writeFlatJpeg(dir / "a.jpg", 64, 48);
  writeBytes(dir / "b.bmp", makeBmp(5, 3, gradient));
  Image image;
  image.OpenImageFile(dir / "a.jpg");
  image.GetPel(0, 0);
  image.OpenImageFile(dir / "b.bmp");
  EXPECT_EQ(image.workingRaster(), nullptr);
  EXPECT_EQ(image.Width(), 5);
  image.OpenImageFile(dir / "missing.jpg");
  image.Width();
  EXPECT_EQ(image.LastError(), "<Image not loaded>");
  // The descriptors are given back: many opens do not run out of them.
  for (int i = 0; i < 2000; ++i)
    image.OpenImageFile(dir / (i % 2 ? "a.jpg" : "b.bmp"));
  EXPECT_EQ(image.Width(), 64);
}

}  // namespace
}  // namespace sw
