/*
 * Checks the capture control from the capture server's side. It covers twip conversion at the
 * screen's dots per inch and each member answering by dispatch id and by name. It checks that a
 * still is written at the site's size after connecting, that a camera whose device string cannot
 * be served gives no picture and raises errors, and that focus raises the got-focus event. The
 * fixture gives every test a temporary home, a manual clock, a control built on both, an error
 * list fed by onError and a 320 by 240 pixel site.
 */
#include "platform/capture/wintv_control.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/automation_date.h"
#include "common/testing/error_of.h"
#include "platform/capture/testing/decoded_jpeg.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::capture {
namespace {

using tests::errorOf;

class WinTvControlTest : public ::testing::Test {
 protected:
  WinTvControlTest() {
    control.onError = [this](int32_t code, const std::string& reason) {
      errors.push_back(std::to_string(code) + " " + reason);
    };
    // 320 pixels x 1440 / 96 = 4800 twips, and 240 gives 3600; the live picture and the stills are
    // expected at this size.
    control.site().Width = PixelsToTwips(320);
    control.site().Height = PixelsToTwips(240);
  }
  void writeDevices(const std::string& text) {
    std::filesystem::create_directories(home.path() / "config");
    // The section header is written first, so the text passed in is only the name=device lines;
    // the stream truncates any earlier file.
    std::ofstream(home.path() / "config" / "cameras.ini") << "[Devices]\n" << text;
  }
  TempHomeForTest home;
  ManualClock clock;
  WinTvControl control{{home.path(), &clock}};
  std::vector<std::string> errors;
};

TEST(Twips, PixelsAndTwipsAt96Dpi) {
  struct Case {
    int32_t pixels, twips;
  };
  for (auto [pixels, twips] : {Case{320, 4800}, Case{240, 3600}, Case{0, 0}, Case{1, 15}})
    EXPECT_EQ(PixelsToTwips(pixels), twips) << pixels;
  // At 72 dots per inch, 1 x 1440 / 72 = 20 exactly, with no rounding.
  EXPECT_EQ(PixelsToTwips(1, 72), 20);
  EXPECT_EQ(PixelsToTwips(1, 960), 2);  // 1.5 rounds to even
  EXPECT_EQ(TwipsToPixels(4800), 320);
}

TEST_F(WinTvControlTest, MembersAnswerByNameAndByDispatchId) {
  struct Case {
    int32_t id;
    const char* name;
    Variant value;
  };
  const Case cases[] = {
      {kDispVideoSource, "VideoSource", int32_t{2}}, {kDispVideoFormat, "VideoFormat", int32_t{3}},
      {kDispTunerFormat, "TunerFormat", int32_t{8}}, {kDispChannel, "Channel", int32_t{44}},
      {kDispFineTune, "FineTune", int32_t{-5}},      {kDispBrightness, "Brightness", int32_t{160}},
      {kDispContrast, "Contrast", int32_t{110}},     {kDispHue, "Hue", int32_t{90}},
      {kDispSaturation, "Saturation", int32_t{20}},  {kDispFormatLock, "FormatLock", int32_t{1}},
      {kDispApplySettings, "ApplySettings", int32_t{1}},
      {kDispScaleMode, "ScaleMode", int32_t{0}},     {kDispVideoOverlay, "VideoOverlay", true},
      {kDispFreezeFrame, "FreezeFrame", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WinTvControl::memberName(c.id), c.name);
    // Writes by dispatch id and reads back by name, so both paths must reach the same member; a
    // mismatch names the member in the failure.
    control.putById(c.id, c.value);
    Args none;
    EXPECT_EQ(control.invoke(c.name, InvokeKind::Get, none), c.value) << c.name;
  }
  // The settings reach the device.
  EXPECT_EQ(control.device().get(VideoSetting::Channel), 44);
  EXPECT_EQ(control.device().get(VideoSetting::Saturation), 20);
  EXPECT_EQ(control.getById(kDispControlVersion).toText(), "Snapwatch synthetic video 1.0");
  // An id with no member raises the not-supported automation error instead of returning an empty
  // value.
  EXPECT_EQ(errorOf([&] { control.getById(0x12345678); }), kErrNotSupported);
}

TEST_F(WinTvControlTest, CapturesAtTheSiteSizeAfterConnecting) {
  // No cameras.ini is written here, so Porch is served by the synthetic device.
  control.useCamera("Porch");
  control.ConnectDriver();
  EXPECT_EQ(control.SignalStatus(), kSignalGood);
  VideoFrame live;  // the preview's picture, at the site size too
  ASSERT_TRUE(control.latestFrame(live));
  EXPECT_EQ(live.width, 320);
  EXPECT_EQ(live.height, 240);
  const auto path = home.path() / "porch.jpg";
  // Format, options and flags (2, 32, 64) are taken and ignored; 90 is the JPEG quality.
  Args args{path.string(), int32_t{2}, int32_t{32}, int32_t{64}, int32_t{90}};
  control.invokeById(kDispCaptureStill, InvokeKind::Method, args);
  auto decoded = testing::decodeJpeg(path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 240);
  control.invokeById(kDispDisconnectDriver, InvokeKind::Method, args);
  EXPECT_EQ(control.SignalStatus(), kSignalPoor);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WinTvControlTest, ACameraWhoseDeviceCannotBeServedGivesNoPictureAndAnError) {
  writeDevices("Garage=carrier-pigeon:7\n");
  // The ini names Garage and the call uses garage: the single error naming the device string is
  // expected only if the lookup ignores case.
  control.useCamera("garage");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("carrier-pigeon:7"), std::string::npos) << errors[0];
  control.ConnectDriver();
  EXPECT_EQ(control.SignalStatus(), kSignalPoor);
  control.CaptureStill((home.path() / "g.jpg").string(), 2, 32, 64, 75);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "g.jpg"));
  EXPECT_EQ(errors.size(), 3u);  // no device, connect, capture

  // Another camera gets the synthetic device again, with the settings written so far.
  control.setSetting(VideoSetting::Brightness, 77);
  // useCamera passes the control's stored settings to the new device, so the brightness written
  // while the unserved device was in place carries over.
  control.useCamera("Porch");
  EXPECT_EQ(control.device().name(), "synthetic");
  EXPECT_EQ(control.device().get(VideoSetting::Brightness), 77);
}

TEST_F(WinTvControlTest, FocusRaisesGotFocus) {
  int focused = 0;
  control.onGotFocus = [&] { ++focused; };
  control.site().SetFocus();
  EXPECT_EQ(focused, 1);
  EXPECT_TRUE(control.site().hasFocus());
}

}  // namespace
}  // namespace sw::capture
