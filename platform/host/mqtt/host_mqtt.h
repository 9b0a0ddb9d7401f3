// MQTT in snapwatch-host: the bridge over the host object. Its host side looks at the devices
// and the plug-in's capture status every second, and watches the capture folders and the
// plug-in's settings file for finished pictures (a picture is finished once captioned, or when
// its set has ended: the settings file's last-image record changed).
//
// In the host program, once the host object is made:
//
//   mqtt = mqtt::startHostMqtt(loop, *host, [this](std::string_view member, Args args) {
//     return callMethod(plugin, member, std::move(args));
//   });
//
// and in the stop sequence, before the host object goes: mqtt.reset().
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/variant.h"
#include "platform/host/mqtt/mqtt_bridge.h"
#include "platform/host/mqtt/mqtt_host.h"
#include "platform/host/mqtt/mqtt_settings.h"

namespace sw {
class HostObject;
namespace broker {
class EventLoop;
}
}  // namespace sw

namespace sw::mqtt {

// Calls a member of the plug-in and gives its result; raises an AutomationError when there is
// no plug-in or the call fails. Called on a fiber of the loop.
using PluginCall = std::function<Variant(std::string_view member, Args args)>;

class HostMqtt final : public MqttHost {
 public:
  // `loop` and `host` must outlive it. Nothing happens before start().
  HostMqtt(broker::EventLoop& loop, HostObject& host, PluginCall callPlugin, MqttSettings settings);
  ~HostMqtt() override;
  HostMqtt(const HostMqtt&) = delete;
  HostMqtt& operator=(const HostMqtt&) = delete;

  void start();
  MqttBridge& bridge();

  std::vector<MqttCamera> cameras() override;
  std::vector<MqttZone> zones() override;
  std::optional<bool> mainAlarmArmed() override;
  bool setArmed(const std::string& zone, bool armed) override;
  bool reportMotion(const std::string& sensor) override;
  bool takePicture(const std::string& camera, int16_t count) override;
  std::optional<std::string> cameraOfImage(const std::filesystem::path& file) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads config/mqtt.ini of the host's home and starts MQTT. None when it is off (no Host) or
// when a setting is wrong; each problem is a line in the host's log.
std::unique_ptr<HostMqtt> startHostMqtt(broker::EventLoop& loop, HostObject& host,
                                        PluginCall callPlugin);

}  // namespace sw::mqtt
