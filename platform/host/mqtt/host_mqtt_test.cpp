/*
 * Runs HostMqtt against a real mosquitto broker and a StandInHome, with an MqttObserver that
 * records everything published and sends commands as an outside client would. HostRig puts these
 * on an event loop with manual time, so the host side's one-second look happens only when a test
 * calls look(), and each wait pumps the loop for at most kBound. The tests follow commands from
 * the broker to the host's devices and the plug-in's calls, and pictures from the capture folders
 * and settings file to the topics; the last checks startHostMqtt's reading of mqtt.ini.
 */
#include "platform/host/mqtt/host_mqtt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/atomic_file.h"
#include "platform/broker/event_loop.h"
#include "platform/host/mqtt/testing/mosquitto_for_test.h"
#include "platform/host/mqtt/testing/mqtt_observer.h"
#include "platform/host/mqtt/testing/stand_in_home.h"

namespace sw::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::kBound;
using testing::MosquittoForTest;
using testing::MqttObserver;
using testing::StandInHome;

// Topics use the camera's full name lower-cased with underscores for spaces: Outside Porch Cam
// becomes outside_porch_cam.
const std::string kPorchImage = "snapwatch/camera/outside_porch_cam/image";

// Members are destroyed in reverse order, so mqtt goes before home, broker and loop, which
// HostMqtt needs to outlive it.
struct HostRig {
  broker::EventLoop loop{broker::TimeSource::Manual};  // the one-second look runs when we say
  MosquittoForTest broker{loop};
  StandInHome home;
  std::unique_ptr<HostMqtt> mqtt;
  std::unique_ptr<MqttObserver> observer;
  PluginCall plugin;  // the stand-in's own unless a test gives another

  // The observer subscribes and is ready before HostMqtt starts, so nothing published at its start
  // goes unseen; a failing ASSERT here returns from start() only, not from the test.
  void start() {
    MqttSettings s;
    s.host = "127.0.0.1";
    s.port = broker.port();
    s.clientId = "host-test";
    s.motionTopics = {{"snapwatch/motion/porch", "Outside Porch Motion"}};
    observer = std::make_unique<MqttObserver>(
        broker.port(), std::vector<std::string>{"snapwatch/#", "homeassistant/#"});
    ASSERT_TRUE(waitFor([&] { return observer->ready(); }));
    mqtt = std::make_unique<HostMqtt>(loop, *home.host, plugin ? plugin : home.plugin(), s);
    mqtt->start();
    // Tests publish right after start(), so it waits until the bridge is listening; on failure the
    // broker's output is shown.
    ASSERT_TRUE(waitFor([&] { return mqtt->bridge().listening(); })) << broker.output();
  }
  bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, kBound); }
  // Moves the manual clock by one second, the period of the host side's look at devices and
  // capture status.
  void look() { loop.advanceTime(1s); }  // the host side's regular look
  int32_t value(const std::string& device) { return home.host->DeviceValueByName(device); }
  std::string fileBytes(const std::filesystem::path& file) { return *readWholeFile(file); }
};

TEST(HostMqtt, DiscoveryOfTheHostsCamerasAndZones) {
  HostRig rig;
  rig.start();
  const std::string hallCamera = "homeassistant/camera/snapwatch/camera_inside_hall_cam/config";
  ASSERT_TRUE(rig.waitFor([&] {
    return rig.observer->last(hallCamera) &&
           rig.observer->last("homeassistant/switch/snapwatch/main_alarm/config") &&
           rig.observer->last(
               "homeassistant/switch/snapwatch/zone_inside_hall_motion_alarm_armed/config") &&
           rig.observer->has("snapwatch/zone/outside_porch_motion_alarm/armed", "ON") &&
           rig.observer->has("snapwatch/zone/inside_hall_motion_alarm/armed", "OFF");
  }));
  // Sensors and the main alarm are no cameras and no zones.
  for (const auto& m : rig.observer->messages())
    EXPECT_EQ(m.topic.find("motion_cam"), std::string::npos) << m.topic;
  // A camera added in the host shows up at the next look.
  DeviceRecord garage;
  garage.location = "Outside";
  garage.name = "Garage Cam";
  garage.hc = "A";
  garage.dc = "3";
  garage.devTypeString = "Camera";
  // Time is manual, so the new camera can only be found by the look that follows.
  rig.home.host->addDevice(garage);
  rig.look();
  ASSERT_TRUE(rig.waitFor([&] {
    return rig.observer->last("homeassistant/camera/snapwatch/camera_outside_garage_cam/config")
        .has_value();
  }));
}

TEST(HostMqtt, TheArmSwitchArmsTheZoneInTheHost) {
  HostRig rig;
  rig.start();
  // ON on a zone's set topic sets its alarm device in the host to 1, OFF on the main alarm's sets
  // it to 0, and each new state comes back on the matching armed topic.
  rig.observer->publish("snapwatch/zone/inside_hall_motion_alarm/armed/set", "ON");
  ASSERT_TRUE(rig.waitFor([&] { return rig.value("Snapwatch Inside Hall Motion Alarm") == 1; }));
  rig.observer->publish("snapwatch/alarm/armed/set", "OFF");
  ASSERT_TRUE(rig.waitFor([&] { return rig.value("Snapwatch Main Alarm") == 0; }));
  EXPECT_TRUE(rig.waitFor([&] {
    return rig.observer->has("snapwatch/zone/inside_hall_motion_alarm/armed", "ON") &&
           rig.observer->has("snapwatch/alarm/armed", "OFF");
  }));
  // Disarmed in the host itself (the console, a script): published at the next look.
  rig.home.host->SetDeviceValue("C2", 0);
  // A change made in the host, not over MQTT, is found and published only by a look.
  rig.look();
  EXPECT_TRUE(rig.waitFor(
      [&] { return rig.observer->has("snapwatch/zone/outside_porch_motion_alarm/armed", "OFF"); }));
}

TEST(HostMqtt, AMotionReportGivesThePictureWhoseBytesAreTheFileOnDisk) {
  HostRig rig;
  rig.start();
  // The settings map this topic to the sensor Outside Porch Motion, so the plug-in gets one
  // MotionDetected call and the home writes one picture.
  rig.observer->publish("snapwatch/motion/porch", "ON");
  ASSERT_TRUE(rig.waitFor([&] { return rig.observer->last(kPorchImage).has_value(); }));
  ASSERT_EQ(rig.home.calls, std::vector<std::string>{"MotionDetected Outside Porch Motion"});
  ASSERT_EQ(rig.home.written.size(), 1u);
  const auto& picture = rig.home.written[0];
  // The captioned picture, as it is on disk; the raw capture before it was never published.
  EXPECT_TRUE(rig.observer->last(kPorchImage)->payload == rig.fileBytes(picture.file));
  EXPECT_TRUE(rig.observer->last(kPorchImage)->payload == picture.captioned);
  EXPECT_TRUE(rig.waitFor([&] {
    return rig.observer->has("snapwatch/last_image/path", picture.file.string()) &&
           rig.observer->has("snapwatch/zone/outside_porch_motion_alarm/motion", "ON");
  }));
  EXPECT_EQ(rig.observer->on(kPorchImage).size(), 1u);
}

TEST(HostMqtt, EveryPictureOfASetOnceFinished) {
  // Three ways a set finishes: each picture captioned, no captions so each write is final, or
  // captions failing, so the raw captures wait for the set's end.
  const struct {
    const char* name;
    bool captions;
    bool captionFails;
  } cases[] = {
      {"captioned", true, false},
      {"captions off", false, false},
      {"caption failed: the raw capture at the set's end", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    if (!c.captions) rig.home.captionsOff();
    rig.home.captionFails = c.captionFails;
    rig.start();
    for (int i = 0; i < 3; ++i)
      rig.home.writePicture("Porch");
    // All three pictures must reach the topic, in the order they were written.
    ASSERT_TRUE(rig.waitFor([&] { return rig.observer->on(kPorchImage).size() == 3; }));
    const auto published = rig.observer->on(kPorchImage);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_TRUE(published[i].payload == rig.fileBytes(rig.home.written[i].file)) << i;
    EXPECT_TRUE(rig.waitFor([&] {
      return rig.observer->has("snapwatch/last_image/path", rig.home.written[2].file.string());
    }));
  }
}

TEST(HostMqtt, APictureInAFolderMadeAfterTheStartComesFromTheLastImageRecord) {
  HostRig rig;
  const auto late = rig.home.capture() / "late";
  // The porch camera's settings line points its folder at late, which does not exist yet, so the
  // folder cannot be watched when HostMqtt starts.
  rig.home.settings().write("CameraSettings", "Outside Porch Cam",
                            "1~4~160~110~128~128~" + late.string() + "/~Porch~100~50~1~8~0");
  rig.start();
  // The capture server makes the folder and finishes a set before the next look.
  std::filesystem::create_directories(late);
  const auto file = late / "Porch_2026-07-01_14-05-09.jpg";
  replaceFileAtomically(file, "\xFF\xD8 late picture \xFF\xD9");
  // With the folder not watched, this last-image record is the only sign of the picture.
  rig.home.settings().write("Thumbs", "LastImageName", file.string());
  ASSERT_TRUE(rig.waitFor([&] { return rig.observer->last(kPorchImage).has_value(); }));
  EXPECT_EQ(rig.observer->last(kPorchImage)->payload, rig.fileBytes(file));
  // From the next look on the folder is watched.
  rig.look();
  // Captions off, so a single write of the next picture finishes it without any last-image record.
  rig.home.captionsOff();
  const auto next = late / "Porch_2026-07-01_14-05-10.jpg";
  replaceFileAtomically(next, "\xFF\xD8 next picture \xFF\xD9");
  ASSERT_TRUE(rig.waitFor([&] { return rig.observer->on(kPorchImage).size() == 2; }));
  EXPECT_EQ(rig.observer->last(kPorchImage)->payload, rig.fileBytes(next));
}

TEST(HostMqtt, ATakePictureCommandReachesThePlugin) {
  HostRig rig;
  rig.start();
  // A count passes through; a payload that is no number, such as PRESS, reaches the plug-in as
  // count 0.
  rig.observer->publish("snapwatch/camera/inside_hall_cam/take", "2");
  rig.observer->publish("snapwatch/camera/outside_porch_cam/take", "PRESS");
  ASSERT_TRUE(rig.waitFor([&] { return rig.home.calls.size() == 2; }));
  EXPECT_EQ(rig.home.calls, (std::vector<std::string>{"TakePicture Inside Hall Cam 2",
                                                      "TakePicture Outside Porch Cam 0"}));
}

// A flood of takes (a script in a loop): one call reaches the plug-in while the others wait for
// nothing; they are dropped with one line for the burst, and another camera is not held up.
TEST(HostMqtt, AFloodOfTakesIsOneCallAndOneLine) {
  HostRig rig;
  bool released = false;
  int calls = 0;
  const auto plugin = rig.home.plugin();
  // The first TakePicture runs a nested loop until released, keeping the plug-in busy while the
  // loop goes on handling other messages.
  rig.plugin = [&](std::string_view member, Args args) {
    if (member == "TakePicture" && ++calls == 1)
      rig.loop.runUntil([&] { return released; }, kBound);  // the plug-in is busy with it
    return plugin(member, std::move(args));
  };
  rig.start();
  constexpr int kFlood = 2000;
  for (int i = 0; i < kFlood; ++i)
    rig.observer->publish("snapwatch/camera/inside_hall_cam/take", "1");
  // Another camera's take, sent behind the flood, must reach the plug-in while the hall camera's
  // first call still waits.
  rig.observer->publish("snapwatch/camera/outside_porch_cam/take", "1");
  // The sentinel: once it is handled, so is every take before it.
  rig.observer->publish("snapwatch/zone/inside_hall_motion_alarm/armed/set", "ON");
  ASSERT_TRUE(rig.waitFor([&] { return rig.value("Snapwatch Inside Hall Motion Alarm") == 1; }));
  // The wrapper has now seen the hall camera's first take and the porch camera's take.
  ASSERT_TRUE(rig.waitFor([&] { return calls == 2; }));
  released = true;
  ASSERT_TRUE(rig.waitFor([&] { return rig.home.calls.size() == 2; }));
  // The porch call reaches the home first: the hall call goes on only once the wrapper is
  // released.
  EXPECT_EQ(rig.home.calls, (std::vector<std::string>{"TakePicture Outside Porch Cam 1",
                                                      "TakePicture Inside Hall Cam 1"}));
  const auto dropped = [&] {
    return std::count_if(rig.home.lines.begin(), rig.home.lines.end(), [](const std::string& l) {
      // One line counts the dropped takes of the burst: kFlood - 1, here 1999.
      return l.find("The picture request for Inside Hall Cam: " + std::to_string(kFlood - 1) +
                    " more came while it was on its way to the plug-in, and were dropped") !=
             std::string::npos;
    });
  };
  ASSERT_TRUE(rig.waitFor([&] { return dropped() == 1; }));
  EXPECT_EQ(std::count_if(rig.home.lines.begin(), rig.home.lines.end(),
                          [](const std::string& l) {
                            return l.find("picture of Inside Hall Cam asked for") !=
                                   std::string::npos;
                          }),
            1);
  // The burst is over: the next take goes.
  rig.observer->publish("snapwatch/camera/inside_hall_cam/take", "2");
  ASSERT_TRUE(rig.waitFor([&] { return rig.home.calls.size() == 3; }));
  EXPECT_EQ(rig.home.calls.back(), "TakePicture Inside Hall Cam 2");
}

TEST(HostMqtt, ARequestWithNoPlugInRunningIsALogLine) {
  HostRig rig;
  rig.start();
  // With the plug-in not running its call fails, and the failure becomes a log line naming the
  // camera and the error.
  rig.home.running = false;
  rig.observer->publish("snapwatch/camera/inside_hall_cam/take", "1");
  ASSERT_TRUE(rig.waitFor([&] {
    return std::any_of(rig.home.lines.begin(), rig.home.lines.end(), [](const std::string& l) {
      return l.find(
                 "The picture request for Inside Hall Cam did not reach the plug-in: error 91") !=
             std::string::npos;
    });
  }));
  EXPECT_TRUE(rig.mqtt->bridge().connected());
}

TEST(HostMqtt, TheCaptureStatusFollowsThePlugin) {
  HostRig rig;
  rig.start();
  // Each status is set in the home, then a look publishes it on the capture status topic.
  for (int16_t status : {6, 0}) {
    rig.home.status = status;
    rig.look();
    ASSERT_TRUE(rig.waitFor(
        [&] { return rig.observer->has("snapwatch/capture/status", std::to_string(status)); }));
  }
}

TEST(HostMqtt, StartsFromTheSettingsFileOnlyWhenItIsOnAndSound) {
  broker::EventLoop loop(broker::TimeSource::Manual);
  StandInHome home;
  const auto config = home.home.path() / "config" / "mqtt.ini";
  EXPECT_EQ(startHostMqtt(loop, *home.host, home.plugin()), nullptr);  // no file: off
  std::ofstream(config) << "[MQTT]\nHost=127.0.0.1\nPort=none\n";
  // A port that is no number gives none and a warning line in the host's log.
  EXPECT_EQ(startHostMqtt(loop, *home.host, home.plugin()), nullptr);
  EXPECT_TRUE(std::any_of(home.lines.begin(), home.lines.end(), [](const std::string& l) {
    return l.find("[MQTT Warning] mqtt.ini: Port \"none\" is not a port number") !=
           std::string::npos;
  }));
  std::ofstream(config) << "[MQTT]\nHost=127.0.0.1\nPort=1\n";
  // No broker runs in this test, yet sound settings are enough for a HostMqtt to be returned.
  EXPECT_NE(startHostMqtt(loop, *home.host, home.plugin()), nullptr);
}

}  // namespace
}  // namespace sw::mqtt
