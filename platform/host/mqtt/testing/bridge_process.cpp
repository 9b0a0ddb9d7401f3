// A bridge in a process of its own, for the test of the last will: it connects to the broker on
// 127.0.0.1:PORT (its one argument) and serves until it is killed.
#include <cstdlib>

#include "platform/broker/event_loop.h"
#include "platform/host/mqtt/mqtt_bridge.h"

namespace {

class NoDevices final : public sw::mqtt::MqttHost {
 public:
  std::vector<sw::mqtt::MqttCamera> cameras() override { return {}; }
  std::vector<sw::mqtt::MqttZone> zones() override { return {}; }
  std::optional<bool> mainAlarmArmed() override { return std::nullopt; }
  bool setArmed(const std::string&, bool) override { return false; }
  bool reportMotion(const std::string&) override { return true; }
  bool takePicture(const std::string&, int16_t) override { return true; }
  std::optional<std::string> cameraOfImage(const std::filesystem::path&) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sw::broker::EventLoop loop;
  NoDevices host;
  sw::mqtt::MqttSettings settings;
  settings.host = "127.0.0.1";
  settings.port = std::atoi(argv[1]);
  settings.clientId = "snapwatch-will-test";
  sw::mqtt::MqttBridge bridge(loop, settings, host, {});
  bridge.start();
  for (;;)
    loop.runUntil([] { return false; }, std::chrono::hours(1));
}
