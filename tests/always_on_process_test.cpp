// Always-on cameras with the real camera service (snapwatch-cameras in a process of its own) and
// real cameras (ffmpeg serving frames that carry their number, the RTSP test server), and the
// capture sequence of the capture server in this process asking the service over its Unix
// socket. The sequence's timers run on virtual time; the cameras and the service on the
// machine's, so every wait for them is a bounded wait on what they report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <set>

#include "camera_service/service_link.h"
#include "capture_server/testing/grabworks_harness.h"
#include "platform/broker/broker.h"
#include "platform/capture/testing/numbered_stream.h"
#include "platform/capture/testing/stream_servers.h"

namespace sw::grabworks {
namespace {

using namespace std::chrono_literals;
using testing::GrabworksHarness;
using ::testing::HasSubstr;
namespace cams = capture::testing;

constexpr auto kBound = 30s;  // reached only when something is broken

// The camera service of the harness's home, as the host starts it.
class CameraService {
 public:
  explicit CameraService(const std::filesystem::path& home) : home_(home) {
    ::setenv("SNAPWATCH_HOME", home.c_str(), 1);
    std::filesystem::create_directories(home / "data");
    std::ofstream(cameras::serviceTokenFile(home)) << "a-token-for-the-test\n";
    std::filesystem::permissions(
        cameras::serviceTokenFile(home),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    start();
  }
  void start() {
    process_ = std::make_unique<cams::ServerProcess>(
        std::vector<std::string>{CAMERA_SERVICE, "--listen", cameras::serviceAddress(home_),
                                 "--token-file", cameras::serviceTokenFile(home_).string()});
    if (!process_->waitForLine("listening on ", kBound))
      throw std::runtime_error("the camera service did not start: " + process_->output());
  }
  ObjectRef connect() const {
    return broker::createObjectAt(cameras::serviceAddress(home_), cameras::kCameraServiceProgId,
                                  cameras::serviceTokenFile(home_));
  }
  // Waits until the service has logged `line` (after `from` characters of its output).
  bool logs(const std::string& line, size_t from = 0) {
    return process_->waitFor(
        [&] { return process_->output().find(line, from) != std::string::npos; }, kBound);
  }
  cams::ServerProcess& process() { return *process_; }

 private:
  std::filesystem::path home_;
  std::unique_ptr<cams::ServerProcess> process_;
};

class AlwaysOnProcess : public ::testing::Test {
 protected:
  AlwaysOnProcess() {
    h.realSteadyClock = true;
    // Pictures at the camera's own size, without captions: the files are the camera's frames.
    h.gb().gnWidth = 640, h.gb().gnHeight = 480;
    h.gb().gnNameLoc = -1, h.gb().gnDateLoc = -1, h.gb().gnTimeLoc = -1;
    h.gb().gnNumberOfImagesToTake = 2;
    h.gb().gnMsBetweenImages = 500;
  }
  void cameras(const std::string& text) {
    std::filesystem::create_directories(h.home.path() / "config");
    std::ofstream(h.home.path() / "config" / "cameras.ini") << text;
  }
  // The number of the newest frame the service holds of Porch, or of the one nearest `moment`.
  std::optional<int> newest(const ObjectRef& service) {
    const auto f = callMethod(service, "NewestFrame", {"Porch", "0"}).toTextArray();
    return f.size() == 4 ? cams::frameNumberOfBytes(f[3]) : std::nullopt;
  }
  std::optional<int> nearest(const ObjectRef& service, capture::SteadyTime moment) {
    const auto f = callMethod(service, "FrameNear", {"Porch", cameras::microsecondsText(moment)})
                       .toTextArray();
    return f.size() == 4 ? cams::frameNumberOfBytes(f[3]) : std::nullopt;
  }
  // Waits until the service's newest frame is numbered `n` or later.
  bool frameReached(const ObjectRef& service, int n) {
    return h.loop.runUntil([&] { return newest(service).value_or(-1) >= n; }, kBound);
  }
  // Runs the set's timers on virtual time until the set has ended. A step that asks the service
  // waits for its answer on the machine's time: the next timer is moved on to once a timer is
  // armed again (the step has ended) or the set is over.
  void finishSet() {
    stepUntil([this] { return h.gb().gnStatus == 0; });
  }
  void stepUntil(const std::function<bool()>& done) {
    const auto settled = [&] {
      const auto w = h.window();
      return done() || h.gb().gnStatus == 0 ||
             (w && (w->tmFormTimer.Enabled() || w->tmCaptureImage.Enabled() ||
                    w->tmCaptureExtra.Enabled()));
    };
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(h.loop.runUntil(settled, kBound));
      if (done() || h.gb().gnStatus == 0) return;
      h.advance(100);
    }
  }
  void runSet() {
    h.takePicture();
    finishSet();
  }
  std::vector<int> framesTaken() {
    std::vector<int> out;
    for (const auto& name : h.files())
      out.push_back(cams::frameNumber(h.captureFolder() / name).value_or(-1));
    return out;
  }

  GrabworksHarness h;
};

TEST_F(AlwaysOnProcess, TheFirstPictureIsTheFrameOfTheTriggerOrOfItsPreTrigger) {
  cams::NumberedMjpegServer camera;
  camera.start();
  cameras("[Devices]\nPorch=url:" + camera.url() + "\n");
  CameraService service(h.home.path());
  ASSERT_TRUE(service.logs("Camera \"Porch\": streaming")) << service.process().output();
  ObjectRef client = service.connect();
  h.cameraService = [&service] { return service.connect(); };

  for (int preTrigger : {0, 500}) {
    SCOPED_TRACE(preTrigger);
    cameras("[Devices]\nPorch=url:" + camera.url() +
            "\n[PreTrigger]\nPorch=" + std::to_string(preTrigger) + "\n");
    for (const auto& name : h.files())
      std::filesystem::remove(h.captureFolder() / name);
    // A second of the stream kept at least, whatever a pre-trigger reaches back.
    ASSERT_TRUE(frameReached(client, newest(client).value_or(0) + 10));
    const auto before = std::chrono::steady_clock::now();
    const int atTrigger = newest(client).value();
    h.takePicture();
    const auto after = std::chrono::steady_clock::now();
    // Half a second goes by before the pictures are taken: a picture of then would show it.
    ASSERT_TRUE(frameReached(client, atTrigger + 5));
    finishSet();
    const auto taken = framesTaken();
    ASSERT_EQ(taken.size(), 2u);
    // The first: the frame the service kept nearest the trigger less the pre-trigger, the
    // trigger lying between `before` and `after`.
    const auto pre = std::chrono::milliseconds(preTrigger);
    const int first = nearest(client, before - pre).value(),
              last = nearest(client, after - pre).value();
    EXPECT_GE(taken[0], first);
    EXPECT_LE(taken[0], last);
    if (preTrigger == 0) {
      EXPECT_GE(taken[0], atTrigger);
      EXPECT_LE(taken[0], atTrigger + 1);
    } else {
      // About five frames earlier (ten frames a second), however the machine is loaded.
      EXPECT_GE(atTrigger - taken[0], 2);
      EXPECT_LE(atTrigger - taken[0], 8);
    }
    // The second: the newest when its timer fired, after the half second waited.
    EXPECT_GE(taken[1], atTrigger + 5);
  }
  EXPECT_EQ(h.device.connects, 0);  // the camera was never opened here
  EXPECT_TRUE(h.messages("Grabworks Warning").empty());
}

TEST_F(AlwaysOnProcess, ACameraThatDropsAndComesBack) {
  cams::NumberedMjpegServer camera;
  camera.start();
  cameras("[Devices]\nPorch=url:" + camera.url() + "\n");
  CameraService service(h.home.path());
  ASSERT_TRUE(service.logs("Camera \"Porch\": streaming")) << service.process().output();
  ObjectRef client = service.connect();
  ASSERT_TRUE(frameReached(client, 3));

  camera.stop();
  ASSERT_TRUE(service.logs("Camera \"Porch\": the stream ended")) << service.process().output();
  EXPECT_THAT(service.process().output(), HasSubstr("; trying again in 1 s"));
  const auto state = callMethod(client, "CameraState", {"Porch"}).toTextArray();
  EXPECT_NE(state.at(0), "streaming");
  const int last = newest(client).value();

  camera.start();  // on its port again; its numbers go on
  ASSERT_TRUE(service.logs("Camera \"Porch\": streaming again")) << service.process().output();
  ASSERT_TRUE(frameReached(client, last + 1));
  // One line per change of state, however many tries failed in between.
  const std::string& log = service.process().output();
  size_t downs = 0;
  for (size_t at = 0; (at = log.find("the stream ended", at)) != std::string::npos; ++at)
    ++downs;
  EXPECT_EQ(downs, 1u) << log;
  // A set right after: from the service, as before.
  h.cameraService = [&service] { return service.connect(); };
  runSet();
  EXPECT_EQ(h.files().size(), 2u);
  EXPECT_EQ(h.device.connects, 0);
}

TEST_F(AlwaysOnProcess, TheCameraIsOpenedOnceForSetsPreviewsAndViewers) {
  cams::NumberedMjpegServer camera;
  camera.start();
  cams::CountingProxy proxy(camera.port());
  cameras("[Devices]\nPorch=url:http://127.0.0.1:" + std::to_string(proxy.port()) + "/cam.mjpg\n");
  CameraService service(h.home.path());
  ASSERT_TRUE(service.logs("Camera \"Porch\": streaming")) << service.process().output();
  h.cameraService = [&service] { return service.connect(); };
  // Three viewers of their own, as the host's live pages are.
  std::vector<ObjectRef> viewers;
  for (int i = 0; i < 3; ++i)
    viewers.push_back(service.connect());
  std::set<int> seen;
  ObjectRef client = service.connect();
  for (int set = 0; set < 3; ++set) {
    ASSERT_TRUE(frameReached(client, newest(client).value_or(0) + 2));
    runSet();
    for (auto& v : viewers) {
      const auto frames =
          callMethod(v, "NewestFrames",
                     {std::vector<std::string>{"Porch"}, std::vector<std::string>{""}})
              .toTextArray();
      ASSERT_EQ(frames.size(), 5u);
      seen.insert(cams::frameNumberOfBytes(frames[4]).value_or(-1));
    }
  }
  // The preview window of the capture server shows the camera too.
  h.gb().gnMode = 1;
  h.capture->ShowCapPreview(h.host, h.state, h.annotation, {"", "Porch"});
  ui::VideoImage picture;
  ASSERT_TRUE(h.loop.runUntil([&] { return h.window()->videoFrame(0, picture); }, kBound));
  EXPECT_GE(cams::frameNumberOfBytes(picture.jpeg).value_or(-1), 0);
  h.window()->btnOk_Click();

  EXPECT_EQ(h.files().size(), 6u);
  EXPECT_GE(seen.size(), 2u);  // the viewers saw the stream go on
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_EQ(h.device.connects, 0);
}

TEST_F(AlwaysOnProcess, AnH264CameraThroughTheService) {
  cams::RtspServer camera;
  camera.start();
  cameras("[Devices]\nPorch=url:" + camera.url() + "\n");
  CameraService service(h.home.path());
  ASSERT_TRUE(service.logs("Camera \"Porch\": streaming")) << service.process().output();
  h.cameraService = [&service] { return service.connect(); };
  runSet();
  ASSERT_EQ(h.files().size(), 2u);
  for (const auto& name : h.files()) {
    const auto picture = cams::decodeJpeg(h.captureFolder() / name);
    ASSERT_TRUE(picture) << name;
    EXPECT_EQ(picture->width, 640);
  }
  EXPECT_EQ(h.device.connects, 0);
}

TEST_F(AlwaysOnProcess, AServiceKilledDuringASetLeavesTheRestToTheCameraItself) {
  // The RTSP camera takes more than one client: the capture server can open it itself.
  cams::RtspServer camera;
  camera.start();
  cameras("[Devices]\nPorch=url:" + camera.url() + "\n");
  h.realDevices = capture::makeDevice;
  CameraService service(h.home.path());
  ASSERT_TRUE(service.logs("Camera \"Porch\": streaming")) << service.process().output();
  h.cameraService = [&service] { return service.connect(); };
  h.gb().gnNumberOfImagesToTake = 3;
  h.takePicture();
  stepUntil([this] { return !h.files().empty(); });  // the first picture, from the service
  ASSERT_EQ(h.files().size(), 1u);
  ASSERT_EQ(::kill(service.process().pid(), SIGKILL), 0);
  ASSERT_TRUE(h.loop.runUntil([&] { return service.process().exited(); }, kBound));
  finishSet();
  EXPECT_EQ(h.gb().gnStatus, 0);
  EXPECT_EQ(h.sink->count("CaptureError"), 0u);
  EXPECT_EQ(h.files().size(), 3u);
  bool warned = false;
  for (const auto& m : h.messages("Grabworks Warning"))
    warned |= m.find("the camera service stopped answering") != std::string::npos;
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace sw::grabworks
