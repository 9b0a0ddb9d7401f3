// Whole capture sets with real devices on virtual time: network cameras served by real
// processes (ffmpeg's MJPEG over HTTP, the RTSP test server), the stand-in V4L2 card, and
// device strings that cannot be served. The loop's timers run on virtual time; a connect waits
// for the camera's first picture, bounded by its timeout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "capture_server/testing/grabworks_harness.h"
#include "platform/capture/testing/decoded_jpeg.h"
#include "platform/capture/testing/fake_v4l2_card.h"
#include "platform/capture/testing/stream_servers.h"
#include "platform/capture/v4l2_device.h"

namespace sw::grabworks {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::GrabworksHarness;
namespace cams = capture::testing;

void useDevice(GrabworksHarness& h, const std::string& device) {
  std::filesystem::create_directories(h.home.path() / "config");
  std::ofstream(h.home.path() / "config" / "cameras.ini") << "[Devices]\nPorch=" << device << "\n";
  h.realDevices = capture::makeDevice;
}

size_t wholeJpegs(const GrabworksHarness& h) {
  size_t n = 0;
  for (const auto& name : h.files()) {
    auto j = cams::decodeJpeg(h.captureFolder() / name);
    n += j && j->width == 160 && j->height == 120;
  }
  return n;
}


TEST(CaptureDevices, NetworkCamerasThroughTheWholeSequence) {
  cams::MjpegServer mjpeg;
  cams::RtspServer rtsp;
  struct Camera {
    const char* kind;
    std::function<void()> start, stop;
    std::function<std::string()> url;
  };
  const Camera cameras[] = {
      {"MJPEG over HTTP", [&] { mjpeg.start(); }, [&] { mjpeg.stop(); }, [&] { return mjpeg.url(); }},
      {"RTSP H.264", [&] { rtsp.start(); }, [&] { rtsp.stop(); }, [&] { return rtsp.url(); }},
  };
  for (const auto& cam : cameras) {
    SCOPED_TRACE(cam.kind);
    GrabworksHarness h;
    cam.start();
    useDevice(h, "url:" + cam.url());

    // A set of three captioned images.
    h.runSet();
    EXPECT_EQ(wholeJpegs(h), 3u);
    EXPECT_EQ(h.annotation->count("AddOverlay"), 3u);
    EXPECT_EQ(h.sink->count("CaptureError"), 0u);
    EXPECT_EQ(h.gb().gnStatus, 0);

    // The camera stops: three reconnects, each refused, then the capture error.
    cam.stop();
    h.runSet();
    EXPECT_EQ(h.loggedStartingWith("Trying reconnect - Poor picture signal: "), 3u);
    EXPECT_TRUE(h.logged("Grabworks Error",
                         "Tried to connect to drivers 3 times with no success - still bad picture"));
    EXPECT_TRUE(h.logged("Grabworks Error", "Capture device: url:" + cam.url() +
                                                ": cannot open the stream: Connection refused"));
    EXPECT_EQ(h.sink->count("CaptureError"), 1u);
    EXPECT_EQ(h.gb().gnStatus, 0);
    EXPECT_EQ(h.files().size(), 3u);

    // The plug-in releases the window; the camera comes back during the next set's reconnects
    // and the set is taken.
    h.capture->ReleaseWinTV();
    h.takePicture();
    h.advance(100);  // connect: refused
    h.advance(200);  // a poor picture: reconnect
    EXPECT_EQ(h.loggedStartingWith("Trying reconnect - Poor picture signal: "), 4u);
    cam.start();
    for (int i = 0; i < 100 && h.gb().gnStatus != 0; ++i)
      h.advance(100);
    EXPECT_EQ(wholeJpegs(h), 6u);
    EXPECT_EQ(h.sink->count("CaptureError"), 1u);
    cam.stop();
  }
}

TEST(CaptureDevices, AWebcamThroughTheWholeSequence) {
  GrabworksHarness h;
  cams::FakeCard webcam = cams::FakeCard::webcam();
  h.realDevices = [&](std::string_view, const capture::DeviceEnvironment& env, std::string_view) {
    return std::make_unique<capture::V4l2Device>(
        "/dev/video0", env, capture::V4l2Settings{},
        std::shared_ptr<capture::V4l2Io>(&webcam, [](capture::V4l2Io*) {}));
  };
  h.runSet();
  h.runSet();
  EXPECT_EQ(wholeJpegs(h), 6u);
  EXPECT_EQ(h.sink->count("CaptureError"), 0u);
  // What the webcam lacks is a warning, once for the window.
  EXPECT_EQ(h.messages("Grabworks Warning"),
            (std::vector<std::string>{
                "Capture device: v4l2:/dev/video0: the input has no analogue video standard; "
                "VideoFormat is not used",
                "Capture device: v4l2:/dev/video0: the card has no Hue control; Hue is not used"}));
  EXPECT_FALSE(webcam.streaming);  // each set ends by freeing the device
  EXPECT_EQ(webcam.openCount, 0);
}

TEST(CaptureDevices, ADeviceThatCannotServeEndsWithCaptureErrorAndLosesNothing) {
  cams::FakeCard busy;
  busy.busyAt = VIDIOC_STREAMON;
  struct Case {
    const char* device;
    const char* message;
  };
  const Case cases[] = {
      {"webcam", "Capture device: camera \"Porch\": Capture device \"webcam\" cannot be used: "
                 "unknown kind of device"},
      {"v4l2:/dev/video97", "Capture device: v4l2:/dev/video97: cannot open: no such device (is it "
                            "plugged in?)"},
      {"busy", "Capture device: v4l2:/dev/video0: cannot start streaming: the device is busy: "
               "another program is using it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    GrabworksHarness h;
    useDevice(h, c.device);
    if (std::string(c.device) == "busy") {
      h.realDevices = [&](std::string_view, const capture::DeviceEnvironment& env, std::string_view) {
        return std::make_unique<capture::V4l2Device>(
            "/dev/video0", env, capture::V4l2Settings{},
            std::shared_ptr<capture::V4l2Io>(&busy, [](capture::V4l2Io*) {}));
      };
    }
    h.makeFiles({"Frame_2026-12-12_10-00-00.jpg"});  // an earlier capture
    h.runSet();
    EXPECT_THAT(h.messages("Grabworks Error"), Contains(::testing::StartsWith(c.message)));
    EXPECT_TRUE(h.logged("Grabworks Error",
                         "Tried to connect to drivers 3 times with no success - still bad picture"));
    EXPECT_EQ(h.sink->count("CaptureError"), 1u);
    EXPECT_EQ(h.gb().gnStatus, 0);
    EXPECT_EQ(h.files(), std::vector<std::string>{"Frame_2026-12-12_10-00-00.jpg"});
  }
  EXPECT_EQ(busy.openCount, 0);
}

}  // namespace
}  // namespace sw::grabworks
