// The capture sequence of an always-on camera on virtual time: its pictures come from a stand-in
// camera service that holds frames of known times, so the test knows which frame each image
// shows. The first image is the frame of the set's trigger (less the pre-trigger), the others
// the newest when their timers fire; without the service, or when it goes away, the camera is
// opened here with a warning.
#include "capture_server/always_on_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "camera_service/service_link.h"
#include "capture_server/testing/grabworks_harness.h"
#include "common/atomic_file.h"
#include "common/testing/recording_object.h"
#include "platform/capture/jpeg_file.h"
#include "platform/capture/testing/decoded_jpeg.h"

namespace sw::grabworks {
namespace {

using ::testing::Contains;
using testing::GrabworksHarness;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Frames of 160 x 120 (the harness's picture size), each a grey of its own: frame k is grey 5k.
std::string frameJpeg(int k) {
  std::vector<uint8_t> bgr(160 * 120 * 3, static_cast<uint8_t>(5 * k));
  return capture::encodeJpeg({bgr.data(), 160, 120, 160 * 3}, 90);
}

// The camera service as the capture server sees it: frames 0 to 80 at 10 frames a second from
// `start`, each there once the harness's monotonic time has reached it.
class ServiceStandIn {
 public:
  ServiceStandIn(GrabworksHarness& h, capture::SteadyTime start) : h_(h), start_(start) {
    for (int k = 0; k <= 80; ++k)
      jpegs_.push_back(frameJpeg(k));
    object->answer = [this](const sw::testing::RecordedCall& c) -> Variant {
      if (failing) raiseError(kErrServerUnavailable);
      const std::string camera = c.args.at(0).toText();
      if (camera != "Porch")
        raiseError(kErrInvalidCall, "Camera \"" + camera + "\" is not always-on");
      const int newest = newestFrame();
      if (c.member == "CameraState") {
        return Variant(std::vector<std::string>{"streaming", newest < 0 ? "" : time(newest), "160",
                                                "120", "", "50", "0"});
      }
      if (newest < 0) return Variant(std::vector<std::string>{});
      int k = newest;
      if (c.member == "FrameNear") {
        const auto moment = *cameras::parseMicroseconds(c.args.at(1).toText());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment - start_);
        k = std::clamp(static_cast<int>((ms.count() + 50) / 100), 0, newest);
      }
      return Variant(std::vector<std::string>{time(k), "160", "120", jpegs_[k]});
    };
  }
  // The newest frame sent by now; -1 before the first.
  int newestFrame() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(h_.steady - start_);
    return ms.count() < 0 ? -1 : std::min(80, static_cast<int>(ms.count() / 100)) - stalledBy;
  }
  std::string time(int k) const {
    return cameras::microsecondsText(start_ + std::chrono::milliseconds(100 * k));
  }
  // Which frame a file shows.
  int frameIn(const std::filesystem::path& file) const {
    const auto bytes = readWholeFile(file);
    for (size_t k = 0; k < jpegs_.size(); ++k)
      if (bytes && *bytes == jpegs_[k]) return static_cast<int>(k);
    return -1;
  }

  std::shared_ptr<sw::testing::RecordingObject> object =
      std::make_shared<sw::testing::RecordingObject>();
  bool failing = false;
  int stalledBy = 0;  // the camera stopped this many frames ago

 private:
  GrabworksHarness& h_;
  capture::SteadyTime start_;
  std::vector<std::string> jpegs_;
};

class AlwaysOnSequence : public ::testing::Test {
 protected:
  AlwaysOnSequence() {
    cameras("[Devices]\nPorch=url:http://127.0.0.1:1/cam.mjpg\n");
    h.gb().gnNameLoc = -1, h.gb().gnDateLoc = -1, h.gb().gnTimeLoc = -1;  // the file as written
    h.gb().gnNumberOfImagesToTake = 2;
    h.cameraService = [this] { return ObjectRef(service.object); };
    // The camera has streamed for 2 s when the set is asked for: the trigger is frame 20.
    h.steady = start + 2000ms;
  }
  void cameras(const std::string& text) {
    std::filesystem::create_directories(h.home.path() / "config");
    std::ofstream(h.home.path() / "config" / "cameras.ini") << text;
  }
  std::vector<int> framesTaken() {
    std::vector<int> out;
    for (const auto& name : h.files())
      out.push_back(service.frameIn(h.captureFolder() / name));
    return out;
  }
  bool warned(const std::string& part) {
    for (const auto& m : h.messages("Grabworks Warning"))
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  GrabworksHarness h;
  capture::SteadyTime start{std::chrono::seconds(5000)};
  ServiceStandIn service{h, start};
};

TEST_F(AlwaysOnSequence, TheFirstImageIsTheFrameOfTheTriggerTheOthersTheNewest) {
  struct Case {
    const char* preTrigger;  // the [PreTrigger] entry, "" for none
    const char* action;      // the pre-capture script
    int first;               // the frame of the first image
  };
  // The trigger is frame 20; the first image is taken 300 ms later (the camera's delay and the
  // wait after connecting), when frame 23 is the newest; the second 500 ms after that.
  const Case cases[] = {
      {"", "", 20},
      {"500", "", 15},
      {"0", "", 20},
      {"9000", "", 0},  // before the oldest frame kept: the oldest
      // A pre-capture action (a light switched on): the picture after it, unless the
      // pre-trigger is given.
      {"", "lights_on.txt", 23},
      {"500", "lights_on.txt", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pre-trigger ") + c.preTrigger + ", action " + c.action);
    for (const auto& name : h.files())
      std::filesystem::remove(h.captureFolder() / name);
    cameras(std::string("[Devices]\nPorch=url:http://127.0.0.1:1/cam.mjpg\n[PreTrigger]\nPorch=") +
            c.preTrigger + "\n");
    h.gb().gsPreCaptureName = c.action;
    h.gb().gsPreCaptureType = "S";
    h.gb().gbCameraProvided = true;
    h.steady = start + 2000ms;
    h.runSet();
    EXPECT_EQ(framesTaken(), (std::vector<int>{c.first, 28}));
  }
  // Every picture came from the service: the camera itself was never opened here.
  EXPECT_EQ(h.device.connects, 0);
  EXPECT_TRUE(h.messages("Grabworks Warning").empty());
  EXPECT_EQ(h.sink->count("CaptureError"), 0u);
}

TEST_F(AlwaysOnSequence, AFrameOfAnotherSizeIsScaledToThePictureSize) {
  h.gb().gnWidth = 80, h.gb().gnHeight = 60;
  h.gb().gbSizeForm = true;
  h.gb().gnJPGQuality = 50;
  h.runSet();
  ASSERT_EQ(h.files().size(), 2u);
  for (const auto& name : h.files()) {
    const auto picture = capture::testing::decodeJpeg(h.captureFolder() / name);
    ASSERT_TRUE(picture) << name;
    EXPECT_EQ(picture->width, 80);
    EXPECT_EQ(picture->height, 60);
  }
  // Frame 20 is grey 100, scaled: grey still.
  const auto first = capture::testing::decodeJpeg(h.captureFolder() / h.files()[0]);
  EXPECT_NEAR(first->mean(1, 0, 0, 80, 60), 100, 3);
}

TEST_F(AlwaysOnSequence, WithoutTheServiceTheCameraIsOpenedHereWithAWarning) {
  h.cameraService = nullptr;
  h.runSet();
  EXPECT_EQ(h.device.connects, 1);
  EXPECT_EQ(h.device.captures.size(), 2u);
  EXPECT_EQ(h.files().size(), 2u);
  EXPECT_TRUE(warned("Capture device: camera \"Porch\": the camera service is not running"));
  EXPECT_TRUE(warned("it opens url:http://127.0.0.1:1/cam.mjpg itself"));

  // Running again, the service is asked again at the next set.
  h.cameraService = [this] { return ObjectRef(service.object); };
  h.runSet();
  EXPECT_EQ(h.device.connects, 1);
  EXPECT_EQ(h.files().size(), 4u);
}

TEST_F(AlwaysOnSequence, AServiceThatGoesAwayDuringASetLeavesTheRestToTheCamera) {
  h.takePicture();
  h.advance(100);  // connected through the service
  h.advance(200);  // the first image, from the service
  service.failing = true;
  h.advance(500);  // the second: the service has gone
  EXPECT_EQ(h.gb().gnStatus, 0);
  ASSERT_EQ(h.files().size(), 2u);
  EXPECT_EQ(service.frameIn(h.captureFolder() / h.files()[0]), 20);
  EXPECT_EQ(h.device.captures.size(), 1u);  // the second, from the camera itself
  EXPECT_TRUE(warned("the camera service stopped answering"));
}

TEST_F(AlwaysOnSequence, TheSignalIsTheServicesStream) {
  // The camera stopped 4 s ago (frame timeout 3 s): poor, three reconnects, the capture error.
  service.stalledBy = 40;
  h.runSet();
  EXPECT_EQ(h.loggedStartingWith("Trying reconnect - Poor picture signal"), 3u);
  EXPECT_EQ(h.sink->count("CaptureError"), 1u);
  EXPECT_TRUE(h.files().empty());
  EXPECT_EQ(h.device.connects, 0);
}

TEST_F(AlwaysOnSequence, ACameraTheServiceDoesNotHoldIsOpenedHere) {
  // The service's file said otherwise a moment ago: it does not hold "Porch".
  service.object->answer = [](const sw::testing::RecordedCall& c) -> Variant {
    raiseError(kErrInvalidCall, "Camera \"" + c.args.at(0).toText() + "\" is not always-on");
  };
  h.runSet();
  EXPECT_EQ(h.device.connects, 1);
  EXPECT_EQ(h.files().size(), 2u);
  EXPECT_TRUE(warned("the camera service does not hold it"));
}

TEST_F(AlwaysOnSequence, OtherCamerasNeverAskTheService) {
  cameras("[Devices]\nPorch=synthetic\n");
  h.runSet();
  EXPECT_TRUE(service.object->calls.empty());
  EXPECT_EQ(h.device.connects, 1);
  EXPECT_TRUE(h.messages("Grabworks Warning").empty());
}

}  // namespace
}  // namespace sw::grabworks
