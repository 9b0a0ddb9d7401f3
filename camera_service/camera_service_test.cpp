/*
 * Drives CameraService and CameraServiceObject on an event loop whose time moves only when the
 * test advances it. Rewriting the cameras file and advancing time by configCheck makes the next
 * check reload. The fixture's device maker hands out fake devices, sharing one FakeCamera per
 * device text so a test can send frames into a camera and count how often each device was made.
 * Log lines are collected as "level message" texts to check what was said and how often.
 */
#include "camera_service/camera_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "camera_service/camera_service_object.h"
#include "camera_service/service_link.h"
#include "camera_service/testing/fake_stream_device.h"
#include "common/automation_error.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::cameras {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeCamera;
using testing::FakeStreamDevice;
using ::testing::HasSubstr;

// Upper bound for loop.runUntil() while waiting for a stream to start streaming.
constexpr auto kBound = 30s;

class CameraServiceTest : public ::testing::Test {
 protected:
  CameraServiceTest() {
    CameraServiceOptions options;
    options.home = home.path();
    options.makeDevice = [this](std::string_view device, const capture::DeviceEnvironment&,
                                std::string_view) -> std::unique_ptr<capture::CaptureDevice> {
      // The FakeCamera is kept per device text, so the test reaches it through fakes[device] and a
      // reopened device gets the same fake.
      auto& camera = fakes[std::string(device)];
      if (!camera) camera = std::make_shared<FakeCamera>();
      ++made[std::string(device)];
      return std::make_unique<FakeStreamDevice>(camera);
    };
    options.log = [this](int32_t level, const std::string& m) {
      // Lines start with the level number, so the expected info lines read "2 Camera ...".
      lines.push_back(std::to_string(level) + " " + m);
    };
    options.configCheck = 2000ms;
    service = std::make_shared<CameraService>(std::move(options));
  }
  void write(const std::string& text) {
    std::filesystem::create_directories(home.path() / "config");
    // Each write replaces the whole file, changing its stamp for the next check.
    std::ofstream(home.path() / "config" / "cameras.ini") << text;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto* s : service->streams())
      out.push_back(s->camera().camera + "=" + s->camera().device);
    return out;
  }
  // Runs the loop until the camera's stream streams; false when it never does within kBound.
  bool streaming(const std::string& camera) {
    return loop.runUntil(
        [&] {
          auto* s = service->find(camera);
          return s && s->state() == CameraStream::State::Streaming;
        },
        kBound);
  }

  // Manual time: the config check fires only through advanceTime().
  broker::EventLoop loop{broker::TimeSource::Manual};
  TempHomeForTest home;
  std::map<std::string, std::shared_ptr<FakeCamera>> fakes;
  std::map<std::string, int> made;
  std::vector<std::string> lines;
  std::shared_ptr<CameraService> service;
};

TEST_F(CameraServiceTest, FollowsTheCamerasFileAsItChanges) {
  write(
      "[Devices]\nPorch=url:http://a/\nHall=url:http://b/\nShared=v4l2:/dev/video0\n"
      "Other=v4l2:/dev/video0\n[AlwaysOn]\nHall=0\nShared=1\n[PreTrigger]\nPorch=9000\n");
  // Only Porch gets a stream here: Hall is switched off and Shared is refused.
  service->start();
  EXPECT_THAT(names(), ElementsAre("Porch=url:http://a/"));
  // The ring reaches back beyond the camera's pre-trigger.
  EXPECT_EQ(service->find("porch")->ring().bounds().span, 10000ms);
  EXPECT_EQ(service->find("Hall"), nullptr);

  // Another device for Porch, Yard new, Hall still off; found at the next look.
  write(
      "[Devices]\nPorch=url:http://c/\nHall=url:http://b/\nYard=url:http://d/\n"
      "Shared=v4l2:/dev/video0\nOther=v4l2:/dev/video0\n[AlwaysOn]\nHall=0\nShared=1\n");
  // Advancing by exactly configCheck fires one check, which sees the new stamp and reloads.
  loop.advanceTime(2000ms);
  EXPECT_THAT(names(), ElementsAre("Porch=url:http://c/", "Yard=url:http://d/"));
  // With the pre-trigger gone, the kept stream's ring falls back to the shortest span.
  EXPECT_EQ(service->find("porch")->ring().bounds().span, kRingSpan);

  // Porch goes; Yard stays as it was (not opened again).
  write("[Devices]\nYard=url:http://d/\n");
  loop.advanceTime(2000ms);
  EXPECT_THAT(names(), ElementsAre("Yard=url:http://d/"));
  // Yard stayed unchanged through the last reload, so its device was made only once.
  EXPECT_EQ(made["url:http://d/"], 1);

  // The shared card was refused once, not at every look at the file.
  size_t refused = 0;
  for (const auto& l : lines)
    refused += l.find("Camera \"Shared\" cannot be always-on") != std::string::npos;
  // Three reloads read the refused Shared entry, and it is logged once.
  EXPECT_EQ(refused, 1u);
  EXPECT_THAT(lines,
              ::testing::Contains("2 Camera \"Porch\": its device changed; opening it anew"));
  EXPECT_THAT(lines, ::testing::Contains("2 Camera \"Porch\": no longer always-on; closed"));
}

TEST_F(CameraServiceTest, TheObjectGivesStatesAndFrames) {
  write("[Devices]\nPorch=url:http://a/\nYard=url:http://b/\nHall=synthetic\n");
  service->start();
  // Frames can only be sent once the fake device is connected and streaming.
  ASSERT_TRUE(streaming("Porch"));
  ASSERT_TRUE(streaming("Yard"));
  auto object = std::make_shared<CameraServiceObject>(service);
  EXPECT_THAT(callMethod(object, "Cameras").toTextArray(), ElementsAre("Porch", "Yard"));

  // No frame yet.
  auto state = callMethod(object, "CameraState", {"porch"}).toTextArray();
  ASSERT_EQ(state.size(), 7u);
  EXPECT_EQ(state[0], "streaming");
  EXPECT_EQ(state[1], "");
  EXPECT_TRUE(callMethod(object, "FrameNear", {"Porch", "1000"}).toTextArray().empty());
  EXPECT_TRUE(callMethod(object, "NewestFrame", {"Porch"}).toTextArray().empty());

  const SteadyTime t0(5000s);
  // Five frames 100 ms apart with payloads of 100 to 104 bytes.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(fakes["url:http://a/"]->send(t0 + std::chrono::milliseconds(100 * i), 100 + i));
  state = callMethod(object, "CameraState", {"Porch"}).toTextArray();
  EXPECT_EQ(state[1], microsecondsText(t0 + 400ms));
  EXPECT_EQ(state[2], "640");
  EXPECT_EQ(state[3], "480");
  EXPECT_EQ(state[5], "5");
  // 100 + 101 + 102 + 103 + 104 = 510 bytes kept.
  EXPECT_EQ(state[6], "510");

  // The frame nearest a moment: its time, size and bytes.
  auto frame =
      callMethod(object, "FrameNear", {"Porch", microsecondsText(t0 + 140ms)}).toTextArray();
  ASSERT_EQ(frame.size(), 4u);
  EXPECT_EQ(frame[0], microsecondsText(t0 + 100ms));
  // The frame at t0+100 ms is the second sent, with 101 bytes.
  EXPECT_EQ(frame[3].size(), 101u);

  // The newest, only when newer than the one seen.
  frame = callMethod(object, "NewestFrame", {"Porch", "0"}).toTextArray();
  ASSERT_EQ(frame.size(), 4u);
  // Asking after the newest frame's own time returns nothing newer.
  EXPECT_TRUE(callMethod(object, "NewestFrame", {"Porch", frame[0]}).toTextArray().empty());

  // Several cameras at once: those with a newer frame.
  ASSERT_TRUE(fakes["url:http://b/"]->send(t0, 7));
  auto frames = callMethod(object, "NewestFrames",
                           {std::vector<std::string>{"Porch", "Yard", "Gone"},
                            std::vector<std::string>{frame[0], "", ""}})
                    .toTextArray();
  // Porch has nothing newer than frame[0] and Gone has no stream, so only Yard's name and four
  // texts come back.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0], "Yard");
  // Yard's one frame was sent with 7 bytes.
  EXPECT_EQ(frames[4].size(), 7u);

  // A camera that is not always-on here, and a time that is none.
  struct Bad {
    Args args;
    const char* member;
    const char* says;
  };
  const Bad bad[] = {
      {{"Hall"}, "CameraState", "Camera \"Hall\" is not always-on"},
      {{"Hall", "0"}, "NewestFrame", "Camera \"Hall\" is not always-on"},
      {{"Porch", "soon"}, "FrameNear", "Not a time in microseconds: soon"},
  };
  // Each call must raise; reaching ADD_FAILURE means it returned.
  for (const auto& b : bad) {
    try {
      callMethod(object, b.member, b.args);
      ADD_FAILURE() << b.member;
    } catch (const AutomationError& e) {
      // A camera that is not always-on and a time that does not parse both raise kErrInvalidCall.
      EXPECT_EQ(e.number(), kErrInvalidCall);
      EXPECT_THAT(e.description(), HasSubstr(b.says));
    }
  }
}

}  // namespace
}  // namespace sw::cameras
