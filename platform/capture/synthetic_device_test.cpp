#include "platform/capture/synthetic_device.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/automation_date.h"
#include "common/testing/error_of.h"
#include "platform/capture/testing/decoded_jpeg.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::capture {
namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> px;
  double mean(int channel, int x0, int y0, int x1, int y1) const {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        sum += px[(static_cast<size_t>(y) * width + x) * 3 + channel];
    return sum / ((x1 - x0) * (y1 - y0));
  }
  // How far apart two pictures are: the mean absolute difference of their samples.
  double distance(const Picture& o) const {
    double sum = 0;
    for (size_t i = 0; i < px.size(); ++i)
      sum += std::abs(int(px[i]) - int(o.px[i]));
    return sum / px.size();
  }
};

class SyntheticDeviceTest : public ::testing::Test {
 protected:
  Picture frame() {
    BgrPicture p = device.renderFrame();
    return {p.width, p.height, std::vector<uint8_t>(p.pixels, p.pixels + p.stride * p.height)};
  }
  // The frame after `setting` got `value`, with the frame counter where it was, so that only
  // the setting differs.
  Picture frameWith(VideoSetting setting, int32_t value) {
    SyntheticDevice other("Porch", {home.path(), &clock});
    other.set(setting, value);
    BgrPicture p = other.renderFrame();
    return {p.width, p.height, std::vector<uint8_t>(p.pixels, p.pixels + p.stride * p.height)};
  }
  void writeSwitches(const std::string& text) {
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "cameras.ini") << "[Synthetic]\n" << text;
  }

  TempHomeForTest home;
  ManualClock clock{makeDate({2026, 12, 13, 8, 5, 9})};
  std::vector<std::chrono::milliseconds> blocked;
  SyntheticDevice device{"Porch", {home.path(), &clock}, [this](std::chrono::milliseconds d) {
                           blocked.push_back(d);
                         }};
};

TEST_F(SyntheticDeviceTest, EveryFrameDiffers) {
  const Picture a = frame(), b = frame();
  EXPECT_EQ(a.width, 640);
  EXPECT_EQ(a.height, 480);
  EXPECT_GT(a.distance(b), 0.1);  // the ball moved and the counter went on
  EXPECT_EQ(device.framesRendered(), 2);
}

TEST_F(SyntheticDeviceTest, TheLivePictureIsANewFrameEachTime) {
  VideoFrame live;
  EXPECT_FALSE(device.latestFrame(live));  // not connected
  device.setFrameSize(160, 120);
  device.connect();
  ASSERT_TRUE(device.latestFrame(live));
  EXPECT_EQ(live.width, 160);
  EXPECT_EQ(live.height, 120);
  EXPECT_EQ(live.bgr.size(), 160u * 120 * 3);
  const VideoFrame first = live;
  ASSERT_TRUE(device.latestFrame(live));
  EXPECT_GT(live.sequence, first.sequence);
  EXPECT_NE(live.bgr, first.bgr);
}

TEST_F(SyntheticDeviceTest, SettingsChangeThePicture) {
  const Picture neutral = frameWith(VideoSetting::Brightness, 128);
  // The grey ramp (bottom third): brightness lifts it, contrast spreads it.
  const auto rampMean = [](const Picture& p) { return p.mean(1, 0, 340, 640, 440); };
  EXPECT_GT(rampMean(frameWith(VideoSetting::Brightness, 200)), rampMean(neutral) + 50);
  EXPECT_LT(rampMean(frameWith(VideoSetting::Brightness, 40)), rampMean(neutral) - 50);
  const auto rampSpread = [](const Picture& p) {
    return p.mean(1, 560, 340, 630, 440) - p.mean(1, 10, 340, 80, 440);
  };
  EXPECT_GT(rampSpread(frameWith(VideoSetting::Contrast, 200)), rampSpread(neutral) + 30);
  // The colour bars: saturation 0 makes them grey, hue turns their colours.
  const Picture grey = frameWith(VideoSetting::Saturation, 0);
  double colour = 0;
  for (int x = 20; x < 620; x += 40)
    colour += std::abs(grey.mean(2, x, 200, x + 10, 300) - grey.mean(0, x, 200, x + 10, 300));
  EXPECT_LT(colour, 16 * 3.0);
  EXPECT_GT(neutral.distance(frameWith(VideoSetting::Hue, 200)), 10);
  // Source and channel choose the scene; the format is written on it.
  for (auto [setting, value] : {std::pair{VideoSetting::Source, 0},
                                {VideoSetting::Source, 4},
                                {VideoSetting::Channel, 5},
                                {VideoSetting::Format, 2}})
    EXPECT_GT(neutral.distance(frameWith(setting, value)), 0.05) << int(setting) << "=" << value;
}

// The captions go to the picture's corners and edges (by default the camera's name at the top
// left, the date at the top right, the time at the bottom right, and a thumbnail's captions
// down its left side): the device's own texts keep to the middle, so the captions stay
// readable. Two frames that differ only in a text differ only where that text is drawn.
TEST(SyntheticDeviceTexts, KeepToTheMiddleOfThePicture) {
  TempHomeForTest home;
  const struct {
    int32_t width, height;
  } sizes[] = {{640, 480}, {320, 240}, {1280, 720}, {200, 200}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ManualClock early{makeDate({2026, 12, 13, 8, 5, 9})},
        late{makeDate({2027, 11, 22, 19, 58, 47})};
    auto render = [&](const std::string& label, ManualClock& clock, int32_t format) {
      SyntheticDevice device(label, {home.path(), &clock});
      device.setFrameSize(size.width, size.height);
      device.set(VideoSetting::Format, format);
      const BgrPicture p = device.renderFrame();
      return std::vector<uint8_t>(p.pixels, p.pixels + p.stride * p.height);
    };
    const auto base = render("Porch", early, 1);
    const std::vector<uint8_t> changed[] = {
        render("Outside Garage Camera Number Twelve West", early, 1),  // the camera's name
        render("Porch", late, 1),                                      // the time
        render("Porch", early, 256),                                   // the format
    };
    for (const auto& other : changed) {
      int left = size.width, right = -1, top = size.height, bottom = -1;
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
          const size_t i = (static_cast<size_t>(y) * size.width + x) * 3;
          if (base[i] == other[i] && base[i + 1] == other[i + 1] && base[i + 2] == other[i + 2])
            continue;
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
      ASSERT_GE(right, 0) << "the text changed nothing";
      EXPECT_GE(left, size.width / 4);
      EXPECT_LT(right, size.width * 3 / 4);
      EXPECT_GE(top, size.height / 4);
      EXPECT_LT(bottom, size.height * 3 / 4);
    }
  }
}

TEST_F(SyntheticDeviceTest, CaptureStillWritesAJpegOfTheFrameSize) {
  device.setFrameSize(320, 240);
  device.connect();
  EXPECT_EQ(device.signalStatus(), kSignalGood);
  const auto low = home.path() / "low.jpg", high = home.path() / "high.jpg";
  device.captureStill(low, 30);
  device.captureStill(high, 100);
  auto decoded = testing::decodeJpeg(high);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 240);
  EXPECT_GT(std::filesystem::file_size(high), 2 * std::filesystem::file_size(low));
  EXPECT_TRUE(blocked.empty());

  device.disconnect();
  EXPECT_EQ(device.signalStatus(), kSignalPoor);
  EXPECT_NE(tests::errorOf([&] { device.captureStill(home.path() / "c.jpg", 75); }), 0);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "c.jpg"));
  EXPECT_NE(tests::errorOf([&] { device.setFrameSize(0, 240); }), 0);
  EXPECT_NE(tests::errorOf([&] { device.setFrameSize(100000, 240); }), 0);
}

TEST_F(SyntheticDeviceTest, FaultSwitchesActOnceAndAreCountedDownInTheFile) {
  writeSwitches("PoorSignalReads=2\nMissingFiles=1\nCaptureDelayMs=40\n");
  device.connect();
  EXPECT_EQ(device.signalStatus(), kSignalPoor);
  EXPECT_EQ(device.signalStatus(), kSignalPoor);
  EXPECT_EQ(device.signalStatus(), kSignalGood);
  const auto a = home.path() / "a.jpg", b = home.path() / "b.jpg";
  device.captureStill(a, 75);
  device.captureStill(b, 75);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  EXPECT_EQ(blocked, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(40),
                                                             std::chrono::milliseconds(40)}));
  EXPECT_EQ(CameraDevicesFile(home.path()).faults(), (SyntheticFaults{0, 0, 40}));
  // A new connect reads what is left: nothing.
  device.connect();
  EXPECT_EQ(device.signalStatus(), kSignalGood);
}

}  // namespace
}  // namespace sw::capture
