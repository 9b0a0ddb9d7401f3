/*
 * Tests the JPEG writer and decoders by round trip. Pictures are built in memory, written to a
 * file or encoded in memory, then decoded to check the size, the colour, and that no stray file is
 * left. Failures are forced with a null picture, a missing folder, a buffer cut in half, bytes
 * that are no JPEG, a scale the decoder lacks, and a file-size limit set in a forked child.
 */
#include "platform/capture/jpeg_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "common/automation_error.h"
#include "common/testing/error_of.h"
#include "platform/capture/jpeg_decode.h"
#include "platform/capture/testing/decoded_jpeg.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::capture {
namespace {

using tests::errorOf;

// Noise: it compresses badly, so the file is large for its size.
std::vector<uint8_t> noise(int width, int height) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 3);
  // A fixed seed makes the noise, and so the encoded size, the same on every run.
  std::mt19937 random(7);
  for (auto& b : px)
    b = static_cast<uint8_t>(random());
  return px;
}

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  // Sorted so that comparisons do not depend on the order the directory lists its entries.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(JpegFile, WritesThePictureAtItsSize) {
  TempHomeForTest dir;
  std::vector<uint8_t> px(64 * 48 * 3);
  for (size_t i = 0; i < px.size(); i += 3)
    px[i] = 200, px[i + 1] = 100, px[i + 2] = 50;  // blue, green, red
  const auto path = dir.path() / "a.jpg";
  writeJpegFile(path, {px.data(), 64, 48, 64 * 3}, 90);
  auto decoded = testing::decodeJpeg(path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64);
  EXPECT_EQ(decoded->height, 48);
  EXPECT_NEAR(decoded->mean(0, 0, 0, 64, 48), 200, 3);
  EXPECT_NEAR(decoded->mean(2, 0, 0, 64, 48), 50, 3);
  // Only the final name is left, so the temporary file was renamed away.
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST(JpegFile, EncodesInMemoryForThePreview) {
  const auto px = noise(64, 48);
  const std::string bytes = encodeJpeg({px.data(), 64, 48, 64 * 3}, 70);
  auto decoded = testing::decodeJpegBytes(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64);
  EXPECT_EQ(decoded->height, 48);
  // A null pixel pointer raises 5 before libjpeg is ever called.
  EXPECT_EQ(errorOf([] { encodeJpeg({nullptr, 64, 48, 64 * 3}, 70); }), 5);
}

// A write that cannot finish leaves what was at the path and no temporary file.
TEST(JpegDecode, SizesAndSmallGreyPicturesOfAFrame) {
  // Left half dark, right half light.
  std::vector<uint8_t> bgr(640 * 480 * 3);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      std::fill_n(bgr.begin() + (y * 640 + x) * 3, 3, x < 320 ? uint8_t{30} : uint8_t{220});
  const std::string jpeg = encodeJpeg({bgr.data(), 640, 480, 640 * 3}, 90);
  const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
  int32_t width = 0, height = 0;
  ASSERT_TRUE(jpegSize(data, jpeg.size(), width, height));
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  struct Case {
    int scale;
    int32_t width, height;
  };
  // Each case pairs a scale with its expected size: 640 x 480 shrinks to 160 x 120 at scale 4 and
  // to 80 x 60 at scale 8.
  for (const Case c : {Case{1, 640, 480}, Case{4, 160, 120}, Case{8, 80, 60}}) {
    GreyPicture grey;
    std::string error;
    ASSERT_TRUE(decodeJpegGrey(data, jpeg.size(), c.scale, grey, error)) << error;
    EXPECT_EQ(grey.width, c.width);
    EXPECT_EQ(grey.height, c.height);
    // Both indices fall in the first row: width / 8 lies in the dark left half (30) and width * 7
    // / 8 in the light right half (220). At scale 8 these are indices 10 and 70.
    EXPECT_NEAR(grey.grey[c.width / 8], 30, 4);       // the dark half
    EXPECT_NEAR(grey.grey[c.width * 7 / 8], 220, 4);  // the light half
  }
  // Not a whole JPEG, or a scale the decoder has not.
  GreyPicture grey;
  std::string error;
  EXPECT_FALSE(decodeJpegGrey(data, jpeg.size(), 3, grey, error));
  // With half the bytes, libjpeg either fails outright or warns that the data ended early, and
  // both give false.
  EXPECT_FALSE(decodeJpegGrey(data, jpeg.size() / 2, 8, grey, error));
  // The end marker is no longer in the last 64 bytes, so jpegSize fails before it reads the
  // header.
  EXPECT_FALSE(jpegSize(data, jpeg.size() / 2, width, height));  // its end is missing
  const std::string notJpeg(1000, 'x');
  EXPECT_FALSE(
      jpegSize(reinterpret_cast<const uint8_t*>(notJpeg.data()), notJpeg.size(), width, height));
  EXPECT_FALSE(decodeJpegGrey(reinterpret_cast<const uint8_t*>(notJpeg.data()), notJpeg.size(), 8,
                              grey, error));
}

TEST(JpegFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempHomeForTest dir;
  const auto path = dir.path() / "Frame_2026-12-13_08-05-09.jpg";
  std::ofstream(path) << "the old picture";
  const auto px = noise(320, 240);

  // The file-size limit a full disk would impose, in a child so the limit stays there.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes is far below a 320 x 240 noise picture at quality 100, so the write cannot
    // finish.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      writeJpegFile(path, {px.data(), 320, 240, 320 * 3}, 100);
    } catch (const AutomationError& e) {
      // The exit status reports the outcome: 0 means the error was 75, 2 another error, and 1 no
      // error at all.
      _exit(e.number() == kErrPathFileAccess ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed with 75";
  // The old content is intact and only the original name is left, so the temporary file was
  // removed.
  EXPECT_EQ(contents(path), "the old picture");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{path.filename().string()});

  // A folder that does not exist, and a picture with no pixels.
  EXPECT_EQ(errorOf([&] {
              // Opening a file inside a folder that does not exist fails and raises
              // kErrPathFileAccess.
              writeJpegFile(dir.path() / "none" / "a.jpg", {px.data(), 320, 240, 960}, 75);
            }),
            kErrPathFileAccess);
  EXPECT_EQ(errorOf([&] {
              // An empty picture raises kErrPathFileAccess here, whereas encodeJpeg raises 5 for
              // the same case.
              writeJpegFile(dir.path() / "b.jpg", {nullptr, 0, 0, 0}, 75);
            }),
            kErrPathFileAccess);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{path.filename().string()});
}

}  // namespace
}  // namespace sw::capture
