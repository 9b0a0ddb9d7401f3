/*
 * Builds the topic names and the Home Assistant discovery configs. slug turns names into topic
 * levels, and Topics joins them under the prefix. Layout::of gives each camera and zone a unique
 * id through withIds. discoveryMessages turns a layout into one config per entity. The node id is
 * the slug of the prefix; it names the host device, and each camera device points to it through
 * via_device.
 */
#include "platform/host/mqtt/ha_discovery.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/json_text.h"

namespace sw::mqtt {
namespace {

using nlohmann::json;

// Ids unique among their kind: the name's slug, with the device code added to names that
// share one (and a counter should even that not tell them apart).
template <typename Entity, typename Item>
std::vector<Entity> withIds(const std::vector<Item>& items) {
  // The first pass counts how many items share each slug, so the second pass knows which names
  // need their code added.
  std::map<std::string, int> uses;
  for (const auto& item : items)
    ++uses[slug(item.name)];
  std::vector<Entity> entities;
  std::set<std::string> taken;
  for (const auto& item : items) {
    std::string id = slug(item.name);
    // For example, "Porch Cam"/A1 and "porch cam"/A2 both slug to porch_cam and become
    // porch_cam_a1 and porch_cam_a2, while a name used once keeps its bare slug.
    if (uses[id] > 1) id += "_" + slug(item.code);
    const std::string base = id;
    // If an id still collides with one already taken, _2, _3 and so on are appended to the same
    // base until the insert succeeds.
    for (int n = 2; !taken.insert(id).second; ++n)
      id = base + "_" + std::to_string(n);
    entities.push_back({item, id});
  }
  return entities;
}

}  // namespace

std::string slug(std::string_view name) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes are compared as unsigned, so each byte of a multi-byte UTF-8 character is treated as a
    // separator.
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      out += c;
    } else if (u >= 'A' && u <= 'Z') {
      out += static_cast<char>(u - 'A' + 'a');
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  // Trailing separators can leave one underscore at the end, which is removed here. A name with no
  // ASCII letters or digits becomes "unnamed".
  while (!out.empty() && out.back() == '_')
    out.pop_back();
  return out.empty() ? "unnamed" : out;
}

Topics::Topics(std::string prefix, std::string discoveryPrefix)
    : prefix_(std::move(prefix)),
      discoveryPrefix_(std::move(discoveryPrefix)),
      node_(slug(prefix_)) {}

std::string Topics::discovery(std::string_view component, std::string_view object) const {
  // For example, component camera and object camera_porch_cam with node home_cams give <discovery
  // prefix>/camera/home_cams/camera_porch_cam/config.
  return discoveryPrefix_ + "/" + std::string(component) + "/" + node_ + "/" + std::string(object) +
         "/config";
}

Layout Layout::of(const std::vector<MqttCamera>& cameras, const std::vector<MqttZone>& zones,
                  bool mainAlarm) {
  Layout layout;
  layout.cameras = withIds<Camera>(cameras);
  layout.zones = withIds<Zone>(zones);
  layout.mainAlarm = mainAlarm;
  return layout;
}

// Entries are compared by position, so the same entities in a different order count as a change.
// Zones are compared without armed; cameras are compared whole.
bool Layout::sameEntities(const Layout& other) const {
  if (mainAlarm != other.mainAlarm || cameras.size() != other.cameras.size() ||
      zones.size() != other.zones.size())
    return false;
  for (size_t i = 0; i < cameras.size(); ++i)
    if (cameras[i].id != other.cameras[i].id || cameras[i].camera != other.cameras[i].camera)
      return false;
  for (size_t i = 0; i < zones.size(); ++i) {
    const MqttZone& a = zones[i].zone;
    const MqttZone& b = other.zones[i].zone;
    if (zones[i].id != other.zones[i].id || a.name != b.name || a.code != b.code ||
        a.sensor != b.sensor || a.camera != b.camera)
      return false;
  }
  return true;
}

std::vector<DiscoveryMessage> discoveryMessages(const Topics& topics, const Layout& layout,
                                                std::string_view version) {
  const std::string& node = topics.node();
  // The host device: each camera device names it in via_device, and the zones, the main alarm and
  // the three sensors belong to it directly.
  const json hostDevice = {{"identifiers", json::array({node})},
                           {"name", "Snapwatch"},
                           {"manufacturer", "Snapwatch"},
                           {"model", "snapwatch-host"},
                           {"sw_version", version}};
  std::vector<DiscoveryMessage> out;
  // Every entity: its name, ids, device and the host's availability.
  const auto add = [&](const char* component, const std::string& object, json name,
                       const json& device, json config) {
    // The common keys are written after the component's own, so they replace any of the same name
    // in config.
    config["name"] = std::move(name);
    // unique_id is node_object, for example snapwatch_camera_porch_cam. Object ids differ because
    // of their camera_, zone_ and fixed names and the unique layout ids.
    config["unique_id"] = node + "_" + object;
    config["device"] = device;
    config["availability_topic"] = topics.availability();
    config["payload_available"] = "online";
    config["payload_not_available"] = "offline";
    // A name in Latin-1 is escaped, not a failure of every discovery message.
    out.push_back({topics.discovery(component, object), jsonText(config)});
  };

  for (const auto& [camera, id] : layout.cameras) {
    const json device = {{"identifiers", json::array({node + "_camera_" + id})},
                         {"name", camera.name},
                         {"manufacturer", "Snapwatch"},
                         {"model", "Camera " + camera.code},
                         {"via_device", node}};
    // The entity takes the device's name: the camera is called what the host calls it.
    add("camera", "camera_" + id, nullptr, device, {{"topic", topics.cameraImage(id)}});
    add("button", "camera_" + id + "_take", "Take picture", device,
        {{"command_topic", topics.cameraTake(id)},
         {"payload_press", "PRESS"},
         {"icon", "mdi:camera"}});
  }
  for (const auto& [zone, id] : layout.zones) {
    add("binary_sensor", "zone_" + id + "_motion", zone.name + " motion", hostDevice,
        {{"state_topic", topics.zoneMotion(id)},
         {"device_class", "motion"},
         {"payload_on", "ON"},
         {"payload_off", "OFF"},
         {"off_delay", kMotionOffDelaySeconds}});
    add("switch", "zone_" + id + "_armed", zone.name + " armed", hostDevice,
        {{"command_topic", Topics::setOf(topics.zoneArmed(id))},
         {"state_topic", topics.zoneArmed(id)},
         {"payload_on", "ON"},
         {"payload_off", "OFF"},
         {"icon", "mdi:shield-home"}});
  }
  // The main alarm switch is announced only when the layout was built with mainAlarm set.
  if (layout.mainAlarm) {
    add("switch", "main_alarm", "Main alarm", hostDevice,
        {{"command_topic", Topics::setOf(topics.alarmArmed())},
         {"state_topic", topics.alarmArmed()},
         {"payload_on", "ON"},
         {"payload_off", "OFF"},
         {"icon", "mdi:shield-lock"}});
  }
  add("sensor", "capture_status", "Capture status", hostDevice,
      {{"state_topic", topics.captureStatus()}, {"icon", "mdi:camera-timer"}});
  add("sensor", "last_image_time", "Last picture time", hostDevice,
      {{"state_topic", topics.lastImageTime()}, {"device_class", "timestamp"}});
  add("sensor", "last_image_path", "Last picture", hostDevice,
      {{"state_topic", topics.lastImagePath()}, {"icon", "mdi:file-image"}});
  return out;
}

}  // namespace sw::mqtt
