// snapwatch-host with MQTT, against a real mosquitto: the host of the demo home announces itself
// to Home Assistant, a motion message from an outside sensor ends in the captioned pictures on
// the camera's image topic, byte for byte the files on disk, and its stop says "offline".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "common/atomic_file.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_process_for_test.h"
#include "platform/host/mqtt/testing/mosquitto_for_test.h"
#include "platform/host/mqtt/testing/mqtt_observer.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::mqtt {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST(HostMqttProcess, MotionFromMqttEndsInTheCapturedFilesOnTheCamerasTopic) {
  broker::EventLoop loop;
  testing::MosquittoForTest broker(loop);
  TempHomeForTest home;
  std::filesystem::create_directories(home.path() / "config");
  std::ofstream(home.path() / "config" / "mqtt.ini")
      << "[MQTT]\nHost=127.0.0.1\nPort=" << broker.port()
      << "\nClientId=snapwatch-test\n[MotionTopics]\nporch=Outside Porch Motion\n";
  testing::MqttObserver o(broker.port(), {"snapwatch/#", "homeassistant/#"});
  ASSERT_TRUE(loop.runUntil([&] { return o.ready(); }, testing::kBound));

  sw::testing::HostProcess host(
      {"--home", home.path().string(), "--demo-home", "--http", "off", "--poll-seconds", "1"});
  ASSERT_TRUE(host.started());
  const std::string image = "snapwatch/camera/outside_porch_cam/image";
  // Announced: online, and a discovery document for the camera that names its image topic; the
  // capture status shows once the plug-in answers, which a motion report needs.
  ASSERT_TRUE(loop.runUntil(
      [&] {
        const auto config =
            o.last("homeassistant/camera/snapwatch/camera_outside_porch_cam/config");
        return o.has("snapwatch/status", "online") && o.has("snapwatch/capture/status", "0") &&
               config && json::parse(config->payload, nullptr, false).value("topic", "") == image;
      },
      testing::kBound))
      << [&] {
           std::string seen;
           for (const auto& m : o.messages())
             seen += m.topic + " " + m.payload.substr(0, 200) + "\n";
           return seen;
         }();

  o.publish("snapwatch/motion/porch", "ON");
  const auto capture = home.path() / "html" / "Capture";
  const auto filesOnDisk = [&] {
    std::set<std::string> contents;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(capture, ec))
      if (e.path().filename().string().starts_with("Porch_"))
        contents.insert(readWholeFile(e.path()).value_or(""));
    return contents;
  };
  // The demo's set is three pictures; each reaches the topic once it is captioned.
  ASSERT_TRUE(loop.runUntil([&] { return o.on(image).size() >= 3 && filesOnDisk().size() == 3; },
                            std::chrono::seconds(60)))
      << o.on(image).size() << " image(s) on the topic, " << filesOnDisk().size()
      << " file(s) on disk";
  const auto files = filesOnDisk();
  for (const auto& m : o.on(image)) {
    EXPECT_TRUE(files.count(m.payload))
        << "a payload of " << m.payload.size() << " bytes is none of the files";
    EXPECT_EQ(m.payload.substr(0, 2), "\xFF\xD8");
  }

  host.write("quit\n");
  host.closeInput();
  std::string output;
  EXPECT_TRUE(host.readToEnd(output, sw::testing::kBound));
  const auto status = host.waitForExit(sw::testing::kBound);
  ASSERT_TRUE(status.has_value()) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  EXPECT_TRUE(loop.runUntil([&] { return o.last("snapwatch/status")->payload == "offline"; },
                            testing::kBound));
  EXPECT_THAT(output, HasSubstr("MQTT"));
}

}  // namespace
}  // namespace sw::mqtt
