// What the MQTT bridge needs of the home-automation host: its cameras and zones as the plug-in
// names them, arming, motion reports and pictures. The host program implements it (HostMqtt
// does so over the host object); tests implement it with a few lines.
//
// The bridge calls these on the loop's thread, possibly outside a fiber: an implementation that
// calls into another process posts that call to the loop (EventLoop::post) and returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sw::mqtt {

// The zone name of the main alarm, whose device is "Snapwatch Main Alarm".
inline constexpr const char* kMainAlarm = "Main Alarm";

struct MqttCamera {
  std::string name;  // the device's location and name: "Outside Porch Cam"
  std::string code;  // the device code ("A1"): two names may differ only in letter case
  bool operator==(const MqttCamera&) const = default;
};

struct MqttZone {
  std::string name;    // the zone device's name; its location is "Snapwatch"
  std::string code;    // the zone device's code
  std::string sensor;  // the motion sensor's location and name, "" when none is assigned
  std::string camera;  // the camera assigned to the zone, "" for none
  bool armed = false;
  bool operator==(const MqttZone&) const = default;
};

class MqttHost {
 public:
  virtual ~MqttHost() = default;

  virtual std::vector<MqttCamera> cameras() = 0;
  // The zones, the main alarm not among them.
  virtual std::vector<MqttZone> zones() = 0;
  // None when the host has no main alarm device.
  virtual std::optional<bool> mainAlarmArmed() = 0;

  // Arms or disarms a zone (kMainAlarm: the main alarm); false when there is no such zone.
  virtual bool setArmed(const std::string& zone, bool armed) = 0;
  // A motion report of the sensor (location and name), as the plug-in's MotionDetected takes it.
  // False when it is dropped: one of the same sensor is still on its way to the plug-in.
  virtual bool reportMotion(const std::string& sensor) = 0;
  // Asks the plug-in for `count` pictures of the camera (0: the configured count). False when
  // it is dropped: one of the same camera is still on its way.
  virtual bool takePicture(const std::string& camera, int16_t count) = 0;

  // The camera whose capture folder and name the picture file belongs to.
  virtual std::optional<std::string> cameraOfImage(const std::filesystem::path& file) = 0;
};

}  // namespace sw::mqtt
