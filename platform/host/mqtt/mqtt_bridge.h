// The bridge between MQTT and the host: it publishes the host's cameras, zones and status with
// Home Assistant discovery (topics in ha_discovery.h) and turns the commands it receives into
// calls on the host. The host tells it what happened through the notifications below.
//
//   MqttBridge bridge(loop, settings, host, log);  // host: an MqttHost
//   bridge.start();
//   ...
//   bridge.imageWritten("/srv/snapwatch/html/Capture/Porch_2026-07-01_14-05-09.jpg");
//
// A malformed, oversized or retained command is logged and dropped; nothing else changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host/mqtt/mqtt_client.h"
#include "platform/host/mqtt/mqtt_host.h"
#include "platform/host/mqtt/mqtt_settings.h"

namespace sw::broker {
class EventLoop;
}

namespace sw::mqtt {

// Largest picture published; a bigger file is logged and left out.
inline constexpr size_t kMaxImageBytes = 16 * 1024 * 1024;

class MqttBridge {
 public:
  // `host` must outlive the bridge. Nothing is connected before start().
  MqttBridge(broker::EventLoop& loop, MqttSettings settings, MqttHost& host, LogSink log);
  // Marks the host unavailable and disconnects.
  ~MqttBridge();
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  void start();
  bool connected() const;
  // Connected, with its command subscriptions acknowledged by the broker.
  bool listening() const;
  const MqttClient& client() const;

  // --- Notifications from the host.
  // A finished picture was written: it goes to its camera's image topic, and becomes the last
  // picture.
  void imageWritten(const std::filesystem::path& file);
  // The plug-in's capture status.
  void statusChanged(int32_t status);
  // Cameras, zones, assignments or armed states may have changed: the bridge looks again and
  // publishes what differs.
  void devicesChanged();
  // A motion report of the sensor (location and name), from any source.
  void motionReported(const std::string& sensor);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sw::mqtt
