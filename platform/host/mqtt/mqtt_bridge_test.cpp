/*
 * Runs the bridge against a real broker started for each test. A FakeHost stands in for the host,
 * and an MqttObserver client publishes commands and records what arrives. The event loop runs on
 * manual time, so reconnection waits pass only when a test advances time. The tests cover retained
 * discovery, command dispatch, the dropping of bad input, picture publication, recovery after a
 * broker restart without its store, clean and unclean shutdown, and the removal of stale configs.
 */
#include "platform/host/mqtt/mqtt_bridge.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/broker/event_loop.h"
#include "platform/host/mqtt/mqtt_commands.h"
#include "platform/host/mqtt/testing/mosquitto_for_test.h"
#include "platform/host/mqtt/testing/mqtt_observer.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::kBound;
using testing::MosquittoForTest;
using testing::MqttObserver;

// A host of two cameras and two zones that records what the bridge asks of it.
class FakeHost final : public MqttHost {
 public:
  // Two cameras and two zones; only the first zone starts armed, and each zone's sensor name is
  // the one a motion topic in the settings reports for.
  std::vector<MqttCamera> cams{{"Outside Porch Cam", "A1"}, {"Inside Hall Cam", "A2"}};
  std::vector<MqttZone> zoneList{
      {"Outside Porch Motion Alarm", "C2", "Outside Porch Motion", "Outside Porch Cam", true},
      {"Inside Hall Motion Alarm", "C3", "Inside Hall Motion", "Inside Hall Cam", false}};
  // Reported as the main alarm state, so the layout includes the alarm entity.
  bool mainAlarm = true;
  std::vector<std::string> calls;  // what the bridge asked, in order

  std::vector<MqttCamera> cameras() override { return cams; }
  std::vector<MqttZone> zones() override { return zoneList; }
  std::optional<bool> mainAlarmArmed() override { return mainAlarm; }
  // Every call succeeds, so each arm command is followed by devicesChanged and a published state.
  bool setArmed(const std::string& zone, bool armed) override {
    calls.push_back("arm " + zone + " " + (armed ? "on" : "off"));
    if (zone == kMainAlarm) {
      mainAlarm = armed;
      return true;
    }
    for (auto& z : zoneList)
      if (z.name == zone) z.armed = armed;
    return true;
  }
  bool reportMotion(const std::string& sensor) override {
    calls.push_back("motion " + sensor);
    return true;
  }
  bool takePicture(const std::string& camera, int16_t count) override {
    calls.push_back("picture " + camera + " " + std::to_string(count));
    return true;
  }
  // Only names starting "Porch_" belong to a camera, so a "Hall_" file is claimed by none.
  std::optional<std::string> cameraOfImage(const std::filesystem::path& file) override {
    if (file.filename().string().starts_with("Porch_")) return "Outside Porch Cam";
    return std::nullopt;
  }
};

struct BridgeRig {
  broker::EventLoop loop{broker::TimeSource::Manual};  // retry waits pass when the test says
  MosquittoForTest broker{loop};
  FakeHost host;
  std::vector<std::string> lines;
  std::unique_ptr<MqttBridge> bridge;

  // One motion topic is exact and the other is a "+" filter, so matching by pattern is exercised
  // as well as matching by equality.
  MqttSettings settings() {
    MqttSettings s;
    s.host = "127.0.0.1";
    s.port = broker.port();
    s.clientId = "bridge-test";
    s.motionTopics = {{"snapwatch/motion/hall", "Inside Hall Motion"},
                      {"zigbee2mqtt/+/porch", "Outside Porch Motion"}};
    return s;
  }
  void start() {
    bridge = std::make_unique<MqttBridge>(
        loop, settings(), host, [this](LogLevel, std::string_view l) { lines.emplace_back(l); });
    bridge->start();
    // Fails the test when the subscriptions are not acknowledged within kBound, and shows the
    // broker's output.
    ASSERT_TRUE(loop.runUntil([&] { return bridge->listening(); }, kBound)) << broker.output();
  }
  bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, kBound); }
  // Waiting until the observer is ready ensures that it receives everything published after it
  // returns.
  std::unique_ptr<MqttObserver> observe(std::vector<std::string> filters) {
    auto o = std::make_unique<MqttObserver>(broker.port(), std::move(filters));
    EXPECT_TRUE(waitFor([&] { return o->ready(); }));
    return o;
  }
  size_t logged(std::string_view text) const {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

// The number of discovery configs expected for the fake host's two cameras, two zones and main
// alarm.
constexpr size_t kConfigs = 2 * 2 + 2 * 2 + 1 + 3;

TEST(MqttBridge, DiscoveryAndStatesAreRetainedForWhoeverComesLater) {
  BridgeRig rig;
  rig.start();
  // Connected after the bridge published: everything it gets is retained.
  auto later = rig.observe({"homeassistant/#", "snapwatch/#"});
  ASSERT_TRUE(rig.waitFor([&] {
    size_t configs = 0;
    for (const auto& m : later->messages())
      configs += m.topic.ends_with("/config");
    // Waits for the full config count and for the alarm state, which onConnected publishes after
    // the configs.
    return configs == kConfigs && later->has("snapwatch/alarm/armed", "ON");
  }));
  for (const auto& m : later->messages()) {
    SCOPED_TRACE(m.topic);
    EXPECT_TRUE(m.retained);
    if (m.topic.ends_with("/config")) {
      const auto config = nlohmann::json::parse(m.payload);
      EXPECT_TRUE(config.contains("unique_id") && config.contains("device"));
    }
  }
  EXPECT_TRUE(later->has("snapwatch/status", "online"));
  EXPECT_TRUE(later->has("snapwatch/zone/outside_porch_motion_alarm/armed", "ON"));
  EXPECT_TRUE(later->has("snapwatch/zone/inside_hall_motion_alarm/armed", "OFF"));
}

TEST(MqttBridge, CommandsReachTheHost) {
  BridgeRig rig;
  rig.start();
  auto o = rig.observe({"snapwatch/#"});
  const struct {
    const char* topic;
    const char* payload;
    const char* call;  // what the host is asked
  } cases[] = {
      {"snapwatch/camera/outside_porch_cam/take", "PRESS", "picture Outside Porch Cam 0"},
      {"snapwatch/camera/inside_hall_cam/take", "3", "picture Inside Hall Cam 3"},
      {"snapwatch/camera/inside_hall_cam/take", R"({"count": 2})", "picture Inside Hall Cam 2"},
      {"snapwatch/zone/outside_porch_motion_alarm/armed/set", "OFF",
       "arm Outside Porch Motion Alarm off"},
      {"snapwatch/zone/inside_hall_motion_alarm/armed/set", "on",
       "arm Inside Hall Motion Alarm on"},
      {"snapwatch/alarm/armed/set", "OFF", "arm Main Alarm off"},
      {"snapwatch/motion/hall", "ON", "motion Inside Hall Motion"},
      {"zigbee2mqtt/garden/porch", R"({"occupancy":true,"battery":90})",
       "motion Outside Porch Motion"},
  };
  // Each case waits for its own new host call, so a failure points at its topic; the lowercase
  // "on" shows that switch payloads are read without regard to case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    const size_t before = rig.host.calls.size();
    o->publish(c.topic, c.payload);
    ASSERT_TRUE(rig.waitFor([&] { return rig.host.calls.size() > before; }));
    EXPECT_EQ(rig.host.calls.back(), c.call);
  }
  // The new states are published back, and motion shows on the zone of the sensor.
  EXPECT_TRUE(rig.waitFor([&] {
    // Motion shows on both zones: the exact hall topic and the wildcard zigbee topic each reach
    // the zone whose sensor they name.
    return o->has("snapwatch/zone/outside_porch_motion_alarm/armed", "OFF") &&
           o->has("snapwatch/zone/inside_hall_motion_alarm/armed", "ON") &&
           o->has("snapwatch/alarm/armed", "OFF") &&
           o->has("snapwatch/zone/inside_hall_motion_alarm/motion", "ON") &&
           o->has("snapwatch/zone/outside_porch_motion_alarm/motion", "ON");
  }));
}

TEST(MqttBridge, MalformedOversizedAndRetainedCommandsAreDropped) {
  BridgeRig rig;
  // The observer is made before the bridge exists, so the retained command is already on the
  // broker when the bridge subscribes.
  auto o = rig.observe({"snapwatch/alarm/armed/set"});
  // Left retained on the broker: it reaches the bridge when it subscribes, and would act again
  // at every connection.
  o->publish("snapwatch/alarm/armed/set", "OFF", true);
  ASSERT_TRUE(rig.waitFor([&] { return o->has("snapwatch/alarm/armed/set", "OFF"); }));
  rig.start();
  const struct {
    const char* topic;
    std::string payload;
  } cases[] = {
      {"snapwatch/camera/outside_porch_cam/take", "lots"},
      {"snapwatch/camera/outside_porch_cam/take", "101"},
      {"snapwatch/camera/no_such_cam/take", "PRESS"},
      {"snapwatch/zone/outside_porch_motion_alarm/armed/set", "maybe"},
      {"snapwatch/zone/no_such_zone/armed/set", "ON"},
      {"snapwatch/alarm/armed/set", "{\"state\":"},
      {"snapwatch/motion/hall", "{\"occupancy\": \"yes\"}"},
      {"snapwatch/motion/hall", std::string(kMaxCommandBytes + 1, '1')},
      {"snapwatch/zone/outside_porch_motion_alarm/armed/set", std::string(1 << 20, 'x')},
  };
  // One client's messages reach the bridge in the order they were sent, which makes the final
  // message a sentinel.
  for (const auto& c : cases)
    o->publish(c.topic, c.payload);
  // The sentinel: once it has arrived, every message before it has been handled.
  o->publish("snapwatch/camera/inside_hall_cam/take", "1");
  ASSERT_TRUE(rig.waitFor([&] { return !rig.host.calls.empty(); }));
  EXPECT_EQ(rig.host.calls, std::vector<std::string>{"picture Inside Hall Cam 1"});
  // Each table case is dropped once, and the retained command once more, so the count is the
  // number of cases plus one.
  EXPECT_EQ(rig.logged("dropped a message on "), std::size(cases) + 1);
  EXPECT_EQ(rig.logged("a retained command"), 1u);
  // Two payloads exceed kMaxCommandBytes; the log line states the limit, 4096.
  EXPECT_EQ(rig.logged("more than 4096"), 2u);
  EXPECT_TRUE(rig.bridge->connected());
  // Neither the retained "OFF" nor the bad "maybe" changed any armed state.
  EXPECT_TRUE(rig.host.mainAlarm);
  EXPECT_TRUE(rig.host.zoneList[0].armed);
  // A log line shows the start of a payload, never all of it.
  for (const auto& line : rig.lines)
    EXPECT_LT(line.size(), 300u);
}

// Clearing a retained command on the broker sends an empty retained payload, which the broker
// hands on to its subscribers as an ordinary message: no set is taken, nothing is logged.
TEST(MqttBridge, ClearingARetainedCommandIsNoCommand) {
  BridgeRig rig;
  rig.start();
  auto o = rig.observe({"snapwatch/#"});
  // An empty retained publication clears the topic on the broker, and the bridge receives it as an
  // ordinary message.
  o->publish("snapwatch/camera/outside_porch_cam/take", "", true);
  o->publish("snapwatch/alarm/armed/set", "", true);
  o->publish("snapwatch/motion/hall", "", true);
  o->publish("snapwatch/camera/inside_hall_cam/take", "1");  // the sentinel
  ASSERT_TRUE(rig.waitFor([&] { return !rig.host.calls.empty(); }));
  EXPECT_EQ(rig.host.calls, std::vector<std::string>{"picture Inside Hall Cam 1"});
  EXPECT_EQ(rig.logged("dropped a message on "), 0u);
  EXPECT_TRUE(rig.host.mainAlarm);
}

TEST(MqttBridge, APictureGoesToItsCameraWithTheFilesBytes) {
  BridgeRig rig;
  rig.start();
  auto o = rig.observe({"snapwatch/#"});
  TempHomeForTest folder;
  const auto file = folder.path() / "Porch_2026-07-01_14-05-09a.jpg";
  // 200000 bytes using every value from 0 to 252, zeros included, so the test shows that binary
  // content arrives unchanged.
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i % 253);
  std::ofstream(file, std::ios::binary) << bytes;
  // A file no camera claims publishes nothing, so the inside hall image topic stays empty.
  rig.bridge->imageWritten(folder.path() / "Hall_2026-07-01_14-05-09.jpg");  // no camera's
  rig.bridge->imageWritten(file);
  const std::string topic = "snapwatch/camera/outside_porch_cam/image";
  // The last_image path is published after the image in imageWritten, so once it arrives the image
  // has been handled.
  ASSERT_TRUE(rig.waitFor([&] { return o->has("snapwatch/last_image/path", file.string()); }));
  ASSERT_EQ(o->on(topic).size(), 1u);
  EXPECT_TRUE(o->last(topic)->payload == bytes);
  EXPECT_TRUE(o->on("snapwatch/camera/inside_hall_cam/image").empty());
  ASSERT_TRUE(o->last("snapwatch/last_image/time"));
  // The time comes from the name's stamp; only the offset that follows it depends on the zone the
  // test runs in.
  EXPECT_TRUE(o->last("snapwatch/last_image/time")->payload.starts_with("2026-07-01T14:05:09"));
  // Retained, for a camera view that opens later.
  auto later = rig.observe({topic});
  ASSERT_TRUE(rig.waitFor([&] { return later->last(topic).has_value(); }));
  EXPECT_TRUE(later->last(topic)->retained);
}

TEST(MqttBridge, TheBrokerStoppedAndStartedAgainGetsEverythingBack) {
  BridgeRig rig;
  rig.start();
  TempHomeForTest folder;
  const auto picture = folder.path() / "Porch_2026-07-01_14-05-09.jpg";
  std::ofstream(picture, std::ios::binary) << "\xFF\xD8 porch \xFF\xD9";
  rig.bridge->imageWritten(picture);
  const std::string image = "snapwatch/camera/outside_porch_cam/image";
  auto o = rig.observe({"snapwatch/status", image, "homeassistant/camera/#"});
  ASSERT_TRUE(rig.waitFor([&] { return o->has("snapwatch/status", "online") && o->last(image); }));
  // Stopping the broker makes the client see the disconnection, which the next wait confirms.
  rig.broker.stop();
  ASSERT_TRUE(rig.waitFor([&] { return !rig.bridge->connected(); }));
  o->clear();
  ASSERT_TRUE(rig.broker.start());  // no store: its retained messages are gone
  // On manual time the retry wait passes only when the test advances the clock by the client's
  // retry delay.
  rig.loop.advanceTime(rig.bridge->client().retryDelay());
  ASSERT_TRUE(rig.waitFor([&] { return rig.bridge->connected(); }));
  // The observer comes back on its own; what it finds retained is the bridge's doing: the
  // availability, the configs and the last picture of each camera.
  ASSERT_TRUE(rig.waitFor([&] {
    return o->has("snapwatch/status", "online") && o->has(image, "\xFF\xD8 porch \xFF\xD9") &&
           !o->on("homeassistant/camera/snapwatch/camera_outside_porch_cam/config").empty();
  }));
}

TEST(MqttBridge, AHostThatEndsSaysItIsOffline) {
  BridgeRig rig;
  rig.start();
  auto o = rig.observe({"snapwatch/status"});
  ASSERT_TRUE(rig.waitFor([&] { return o->has("snapwatch/status", "online"); }));
  // Destroying the bridge publishes "offline" before it disconnects.
  rig.bridge.reset();
  ASSERT_TRUE(rig.waitFor([&] { return o->has("snapwatch/status", "offline"); }));
  o->clear();
  // A new bridge in the same rig announces "online" again.
  rig.start();
  ASSERT_TRUE(rig.waitFor([&] { return o->has("snapwatch/status", "online"); }));
}

TEST(MqttBridge, AHostThatDiesIsMarkedOfflineByItsWill) {
  BridgeRig rig;
  auto o = rig.observe({"snapwatch/status"});
  // A bridge runs in a child process so it can be killed without a clean disconnect.
  const pid_t pid =
      testing::startOwnedChild({BRIDGE_PROCESS, std::to_string(rig.broker.port())}, -1);
  auto ended = std::make_shared<bool>(false);
  rig.loop.watchChild(pid, [ended](int) { *ended = true; });
  // The result is checked only after the kill, so the child is killed even when this wait fails.
  const bool online = rig.waitFor([&] { return o->has("snapwatch/status", "online"); });
  ::kill(pid, SIGKILL);  // no DISCONNECT, no "offline" of its own
  ASSERT_TRUE(rig.waitFor([&] { return *ended; }));
  ASSERT_TRUE(online);
  // The broker publishes the bridge's will, "offline", once the connection drops uncleanly.
  ASSERT_TRUE(rig.waitFor([&] { return o->has("snapwatch/status", "offline"); }));
}

TEST(MqttBridge, ConfigsOfEntitiesThatAreGoneAreRemoved) {
  BridgeRig rig;
  // The stale config sits under the bridge's own node but names a camera the host does not have;
  // the foreign one sits under another node.
  const std::string stale = "homeassistant/camera/snapwatch/camera_old_cam/config";
  const std::string foreign = "homeassistant/camera/other_node/camera_x/config";
  auto o = rig.observe({"homeassistant/camera/#"});
  o->publish(stale, R"({"topic":"snapwatch/camera/old_cam/image"})", true);
  o->publish(foreign, R"({"topic":"other/camera/x/image"})", true);
  ASSERT_TRUE(rig.waitFor([&] { return o->last(stale) && o->last(foreign); }));
  rig.start();
  // The bridge clears its stale config with an empty retained payload when the retained message
  // comes back on its discovery subscription.
  ASSERT_TRUE(rig.waitFor([&] { return o->has(stale, ""); }));
  EXPECT_FALSE(o->has(foreign, ""));  // another node's: left alone
}

}  // namespace
}  // namespace sw::mqtt
