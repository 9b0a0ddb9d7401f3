/*
 * Tests slug, id assignment and discoveryMessages. They check that every config parses as JSON,
 * has the keys Home Assistant needs and a unique id, and points at topics under the prefix. They
 * also check that a name not in UTF-8 is escaped rather than making the call throw, and which
 * topics a prefix containing a slash produces.
 */
#include "platform/host/mqtt/ha_discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace sw::mqtt {
namespace {

using nlohmann::json;

// The keys Home Assistant's MQTT discovery needs of each component, beyond what every entity
// here carries (unique_id, a device with identifiers, the availability topic).
const std::map<std::string, std::vector<std::string>> kRequired = {
    {"camera", {"topic"}},
    {"button", {"command_topic"}},
    {"binary_sensor", {"state_topic"}},
    {"switch", {"command_topic"}},
    {"sensor", {"state_topic"}},
};

// Two cameras, two zones (the first armed, the second not) and a main alarm.
Layout demoLayout() {
  return Layout::of(
      {{"Outside Porch Cam", "A1"}, {"Inside Hall Cam", "A2"}},
      {{"Outside Porch Motion Alarm", "C2", "Outside Porch Motion", "Outside Porch Cam", true},
       {"Inside Hall Motion Alarm", "C3", "Inside Hall Motion", "", false}},
      true);
}

TEST(HaDiscovery, Slugs) {
  const struct {
    const char* name;
    const char* slug;
  } cases[] = {
      {"Outside Porch Cam", "outside_porch_cam"},
      {"  Hall--Cam #2 ", "hall_cam_2"},
      {"snapwatch", "snapwatch"},
      {"home/cams", "home_cams"},
      {"Größe", "gr_e"},
      {"###", "unnamed"},
  };
  // In the case of "Größe", the bytes of its two non-ASCII letters form one run and give one
  // underscore, so the result is gr_e. A name of symbols only gives unnamed.
  for (const auto& c : cases)
    EXPECT_EQ(slug(c.name), c.slug) << c.name;
}

TEST(HaDiscovery, NamesThatMeetGetTheirCodes) {
  // "Porch Cam" and "porch cam" share the slug porch_cam, so both get their codes added; "Hall
  // Cam" is alone and keeps its bare slug.
  const Layout layout =
      Layout::of({{"Porch Cam", "A1"}, {"porch cam", "A2"}, {"Hall Cam", "A3"}}, {}, false);
  ASSERT_EQ(layout.cameras.size(), 3u);
  EXPECT_EQ(layout.cameras[0].id, "porch_cam_a1");
  EXPECT_EQ(layout.cameras[1].id, "porch_cam_a2");
  EXPECT_EQ(layout.cameras[2].id, "hall_cam");
}

TEST(HaDiscovery, EveryConfigIsValidJsonWithTheRequiredKeys) {
  const Topics topics("snapwatch", "homeassistant");
  // The demo layout gives 4 + 4 + 1 + 3 = 12 messages.
  const auto messages = discoveryMessages(topics, demoLayout(), "2.0.10");
  // Per camera a camera and a button, per zone a binary sensor and a switch, the main alarm's
  // switch and three sensors.
  ASSERT_EQ(messages.size(), 2u * 2 + 2u * 2 + 1 + 3);
  std::set<std::string> uniqueIds;
  std::map<std::string, int> components;
  for (const auto& m : messages) {
    SCOPED_TRACE(m.topic);
    const json config = json::parse(m.payload);  // throws on invalid JSON
    ASSERT_TRUE(config.is_object());
    // homeassistant/<component>/snapwatch/<object>/config
    const std::string prefix = "homeassistant/";
    ASSERT_TRUE(m.topic.starts_with(prefix) && m.topic.ends_with("/config"));
    // The component is the topic level after "homeassistant/", up to the next slash.
    const std::string component =
        m.topic.substr(prefix.size(), m.topic.find('/', prefix.size()) - prefix.size());
    ++components[component];
    // The node level must come straight after the component, which checks that the node id is the
    // slug of the prefix "snapwatch".
    EXPECT_EQ(m.topic.find("/snapwatch/", prefix.size()), prefix.size() + component.size());
    ASSERT_TRUE(kRequired.count(component)) << component;
    for (const auto& key : kRequired.at(component)) {
      // Every required key must be a string topic under the state prefix "snapwatch/", not under
      // the discovery prefix.
      ASSERT_TRUE(config.contains(key)) << key;
      EXPECT_TRUE(config[key].is_string() &&
                  config[key].get<std::string>().starts_with("snapwatch/"));
    }
    // The insert returns false for a unique_id seen before, which fails the test.
    EXPECT_TRUE(uniqueIds.insert(config.at("unique_id").get<std::string>()).second);
    EXPECT_TRUE(config.contains("name"));
    EXPECT_FALSE(config.at("device").at("identifiers").empty());
    EXPECT_EQ(config.at("availability_topic"), "snapwatch/status");
    EXPECT_EQ(config.at("payload_available"), "online");
    EXPECT_EQ(config.at("payload_not_available"), "offline");
  }
  // Three switches: one per zone plus the main alarm.
  EXPECT_EQ(components,
            (std::map<std::string, int>{
                {"camera", 2}, {"button", 2}, {"binary_sensor", 2}, {"switch", 3}, {"sensor", 3}}));
}

// A camera named in Latin-1: its discovery message is sent with the name escaped, as every other.
TEST(HaDiscovery, ANameThatIsNotUtf8IsEscaped) {
  const Topics topics("snapwatch", "homeassistant");
  const auto layout = Layout::of({{"Caf\xE9 Cam", "A1"}}, {}, false);
  std::vector<DiscoveryMessage> messages;
  // The call must return its messages rather than throw on the byte that is not valid UTF-8.
  ASSERT_NO_THROW(messages = discoveryMessages(topics, layout, "2.0.10"));
  ASSERT_FALSE(messages.empty());
  bool named = false;
  for (const auto& m : messages) {
    const json config = json::parse(m.payload);
    // The search text holds two backslashes because dump escapes the single literal backslash of
    // the parsed name again.
    named = named || config.dump().find("Caf\\\\xE9") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST(HaDiscovery, TopicsOfOneCameraAndZone) {
  // A prefix containing a slash: state topics keep it as is, while the node level of discovery
  // topics is its slug, home_cams.
  const Topics topics("home/cams", "ha");
  const auto messages = discoveryMessages(topics, demoLayout(), "2.0.10");
  std::map<std::string, json> byTopic;
  for (const auto& m : messages)
    byTopic[m.topic] = json::parse(m.payload);
  const json& camera = byTopic.at("ha/camera/home_cams/camera_outside_porch_cam/config");
  EXPECT_EQ(camera["topic"], "home/cams/camera/outside_porch_cam/image");
  EXPECT_TRUE(camera["name"].is_null());  // the camera's device gives the name
  EXPECT_EQ(camera["device"]["name"], "Outside Porch Cam");
  EXPECT_EQ(camera["device"]["via_device"], "home_cams");
  const json& button = byTopic.at("ha/button/home_cams/camera_outside_porch_cam_take/config");
  EXPECT_EQ(button["command_topic"], "home/cams/camera/outside_porch_cam/take");
  EXPECT_EQ(button["name"], "Take picture");
  // Zone ids come from the zone's name, not from its sensor. The command topic is the state topic
  // plus /set.
  const json& armed =
      byTopic.at("ha/switch/home_cams/zone_outside_porch_motion_alarm_armed/config");
  EXPECT_EQ(armed["command_topic"], "home/cams/zone/outside_porch_motion_alarm/armed/set");
  EXPECT_EQ(armed["state_topic"], "home/cams/zone/outside_porch_motion_alarm/armed");
  const json& motion =
      byTopic.at("ha/binary_sensor/home_cams/zone_outside_porch_motion_alarm_motion/config");
  EXPECT_EQ(motion["device_class"], "motion");
  EXPECT_EQ(byTopic.at("ha/sensor/home_cams/last_image_time/config")["device_class"], "timestamp");
  EXPECT_EQ(byTopic.at("ha/switch/home_cams/main_alarm/config")["command_topic"],
            "home/cams/alarm/armed/set");
}

}  // namespace
}  // namespace sw::mqtt
