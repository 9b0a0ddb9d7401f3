// Snapwatch's topics and its Home Assistant MQTT discovery: one config message per entity,
// retained under DISCOVERY/<component>/<node>/<object>/config, with a unique_id, a device and
// the host's availability topic.
//
//   P/status                    "online" / "offline" (the last will)
//   P/camera/<id>/image         each new captioned JPEG, retained       camera
//   P/camera/<id>/take          "PRESS", a count, or {"count": N}       button "Take picture"
//   P/zone/<id>/armed[/set]     "ON" / "OFF"                             switch
//   P/zone/<id>/motion          "ON" / "OFF"                             binary_sensor (motion)
//   P/alarm/armed[/set]         "ON" / "OFF"                             switch "Main alarm"
//   P/capture/status            the capture status number                sensor
//   P/last_image/time, /path    the last picture's time and file         sensors
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/mqtt/mqtt_host.h"

namespace sw::mqtt {

// A name as a topic level and id part: lower-case letters and digits, "_" for the rest.
std::string slug(std::string_view name);

class Topics {
 public:
  Topics(std::string prefix, std::string discoveryPrefix);

  const std::string& prefix() const { return prefix_; }
  const std::string& node() const { return node_; }  // the prefix as a discovery node id

  std::string availability() const { return prefix_ + "/status"; }
  std::string cameraImage(std::string_view id) const {
    return prefix_ + "/camera/" + std::string(id) + "/image";
  }
  std::string cameraTake(std::string_view id) const {
    return prefix_ + "/camera/" + std::string(id) + "/take";
  }
  std::string zoneArmed(std::string_view id) const {
    return prefix_ + "/zone/" + std::string(id) + "/armed";
  }
  std::string zoneMotion(std::string_view id) const {
    return prefix_ + "/zone/" + std::string(id) + "/motion";
  }
  std::string alarmArmed() const { return prefix_ + "/alarm/armed"; }
  std::string captureStatus() const { return prefix_ + "/capture/status"; }
  std::string lastImageTime() const { return prefix_ + "/last_image/time"; }
  std::string lastImagePath() const { return prefix_ + "/last_image/path"; }
  static std::string setOf(const std::string& stateTopic) { return stateTopic + "/set"; }

  std::string discovery(std::string_view component, std::string_view object) const;
  // Every discovery config of this node, for a subscription.
  std::string discoveryFilter() const { return discoveryPrefix_ + "/+/" + node_ + "/+/config"; }
  // Where Home Assistant announces its own start.
  std::string homeAssistantStatus() const { return discoveryPrefix_ + "/status"; }

 private:
  std::string prefix_;
  std::string discoveryPrefix_;
  std::string node_;
};

// The host's cameras and zones with the ids their topics use. Ids come from the names; two
// names with the same id are told apart by their device codes.
struct Layout {
  struct Camera {
    MqttCamera camera;
    std::string id;
  };
  struct Zone {
    MqttZone zone;
    std::string id;
  };
  std::vector<Camera> cameras;
  std::vector<Zone> zones;
  bool mainAlarm = false;

  static Layout of(const std::vector<MqttCamera>& cameras, const std::vector<MqttZone>& zones,
                   bool mainAlarm);
  // Same entities with the same names and ids (states such as `armed` aside).
  bool sameEntities(const Layout& other) const;
};

struct DiscoveryMessage {
  std::string topic;
  std::string payload;  // a JSON object
};

// The config of every entity of the layout. `version` is the software version the devices show.
std::vector<DiscoveryMessage> discoveryMessages(const Topics& topics, const Layout& layout,
                                                std::string_view version);

// Seconds after which Home Assistant shows a zone's motion as over when no "OFF" came.
inline constexpr int kMotionOffDelaySeconds = 30;

}  // namespace sw::mqtt
