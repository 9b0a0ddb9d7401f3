/*
 * Tests the name lookups of video_standards.h, then CameraDevicesFile against files written into a
 * temporary home. The file tests cover device lookup, fault switches with write-back, and device
 * settings with their defaults. Each file test starts with no cameras.ini, so its first
 * expectations check what an absent file gives.
 */
#include "platform/capture/camera_devices.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/profile_file.h"
#include "platform/capture/video_standards.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::capture {
namespace {

TEST(VideoStandards, NamesOfTheCodes) {
  struct Case {
    // Each case names the lookup to call, so one table covers all three. A code with no name gives
    // an empty string, as 3, 6 and -1 show.
    std::string (*lookUp)(int32_t);
    int32_t code;
    const char* name;
  };
  const Case cases[] = {
      {videoFormatName, 1, "NTSC_M"},       {videoFormatName, 256, "PAL_DK"},
      {videoFormatName, 3, ""},  // two bits
      {videoFormatName, 0, ""},             {tunerFormatName, 0, "NONE"},
      {tunerFormatName, 64, "DK"},          {tunerFormatName, 3, ""},
      {videoSourceName, 0, "Tuner"},        {videoSourceName, 5, "FM"},
      {videoSourceName, 6, ""},             {videoSourceName, -1, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.lookUp(c.code), c.name) << c.code;
}

class CameraDevicesFileTest : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "cameras.ini") << text;
  }
  TempHomeForTest home;
  // Built before any write, which works because every call opens the file again.
  CameraDevicesFile file{home.path()};
};

TEST_F(CameraDevicesFileTest, DeviceOfACamera) {
  EXPECT_EQ(file.deviceFor("Outside Porch Cam"), "synthetic");  // no file
  // Blanks around the key and value are dropped, and the camera matches without regard to case.
  write("[Devices]\nOutside Porch Cam = v4l2:/dev/video0\nGarage=\n");
  EXPECT_EQ(file.deviceFor("outside porch cam"), "v4l2:/dev/video0");
  EXPECT_EQ(file.deviceFor("Garage"), "synthetic");  // empty entry
  EXPECT_EQ(file.deviceFor("Attic"), "synthetic");
}

TEST_F(CameraDevicesFileTest, FaultSwitchesAreReadAndWhatIsLeftWrittenBack) {
  EXPECT_EQ(file.faults(), SyntheticFaults{});
  write("; demo switches\n[Synthetic]\nPoorSignalReads=4\nMissingFiles=junk\nCaptureDelayMs=250\n");
  // "junk" counts as 0 missing files.
  EXPECT_EQ(file.faults(), (SyntheticFaults{4, 0, 250}));
  // The 250 passed here is not written; the check below sees the delay the file already held.
  file.writeCountsLeft({1, 0, 250});
  EXPECT_EQ(file.faults(), (SyntheticFaults{1, 0, 250}));
  // Comments and the delay setting stay as they were.
  ProfileFile profile(file.path());
  EXPECT_EQ(profile.read("Synthetic", "CaptureDelayMs"), "250");
  EXPECT_NE(profile.load().text().find("; demo switches"), std::string::npos);
}

TEST_F(CameraDevicesFileTest, DeviceSettingsWithTheirDefaults) {
  EXPECT_EQ(file.v4l2Settings().channelTable, "us-cable");
  EXPECT_EQ(file.v4l2Settings().frameTimeoutMs, 3000);
  EXPECT_TRUE(file.v4l2Settings().noColourIsPoor);
  EXPECT_EQ(file.networkSettings().connectTimeoutMs, 5000);
  EXPECT_EQ(file.networkSettings().frameTimeoutMs, 3000);
  write("[V4L2]\nChannelTable=europe-west\nFrameTimeoutMs=1500\nNoColourIsPoor=0\n"
        "[Network]\nConnectTimeoutMs=20\nFrameTimeoutMs=\n");
  EXPECT_EQ(file.v4l2Settings().channelTable, "europe-west");
  EXPECT_EQ(file.v4l2Settings().frameTimeoutMs, 1500);
  EXPECT_FALSE(file.v4l2Settings().noColourIsPoor);
  // ConnectTimeoutMs=20 rises to the 100 ms minimum, while the empty FrameTimeoutMs keeps its 3000
  // default.
  EXPECT_EQ(file.networkSettings().connectTimeoutMs, 100);  // at least 100 ms
  EXPECT_EQ(file.networkSettings().frameTimeoutMs, 3000);   // empty: the default
}

}  // namespace
}  // namespace sw::capture
