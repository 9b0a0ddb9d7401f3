// From a motion message on the broker to the captioned JPEG on the camera's image topic.
//
//   mqtt_motion_bench [N]    N motion reports (default 50) after three to warm up
//
// A real mosquitto on a free port, the host object and the MQTT bridge of snapwatch-host on
// this process's loop, and an observer client on its own thread that publishes the motion
// message and stamps the picture's arrival. The capture chain is a stand-in that writes the raw
// capture and the captioned picture at once, the way the capture server renames them into
// place (without the disk flush, as that writer does): the figure is the MQTT path's own cost
// (broker, bridge, plug-in call, folder watch, file read, publish), with no configured wait.
// measure() takes any chain: with the real plug-in and servers, subtract their configured waits
// (camera delay, delay after connect).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/broker/event_loop.h"
#include "platform/host/mqtt/host_mqtt.h"
#include "platform/host/mqtt/testing/mosquitto_for_test.h"
#include "platform/host/mqtt/testing/mqtt_observer.h"
#include "platform/host/mqtt/testing/stand_in_home.h"

namespace {

using namespace sw;
using namespace sw::mqtt;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kWarmUp = 3;
const std::string kMotionTopic = "snapwatch/motion/porch";
const std::string kImageTopic = "snapwatch/camera/outside_porch_cam/image";

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// Milliseconds from each motion message to its picture on the image topic, minus `waitsMs`.
// The host's zone "Outside Porch Motion" must have the camera "Outside Porch Cam". `idle` tells
// when the chain takes a new request (a capture server refuses one while a set runs).
std::vector<double> measure(broker::EventLoop& loop, testing::MosquittoForTest& broker,
                            HostObject& host, PluginCall plugin, int count, double waitsMs,
                            const std::function<bool()>& idle) {
  MqttSettings settings;
  settings.host = "127.0.0.1";
  settings.port = broker.port();
  settings.clientId = "snapwatch-bench";
  settings.motionTopics = {{kMotionTopic, "Outside Porch Motion"}};
  HostMqtt mqtt(loop, host, std::move(plugin), settings);
  mqtt.start();
  testing::MqttObserver observer(broker.port(), {kImageTopic});
  if (!loop.runUntil([&] { return mqtt.bridge().connected() && observer.ready(); },
                     testing::kBound))
    throw std::runtime_error("no connection to the broker");
  std::vector<double> ms;
  for (int i = 0; i < count + kWarmUp; ++i) {
    if (!loop.runUntil(idle, testing::kBound)) throw std::runtime_error("the chain stays busy");
    const size_t before = observer.on(kImageTopic).size();
    const auto start = Steady::now();
    observer.publish(kMotionTopic, "ON");
    if (!loop.runUntil([&] { return observer.on(kImageTopic).size() > before; }, testing::kBound))
      throw std::runtime_error("no picture for motion report " + std::to_string(i));
    const auto arrived = observer.on(kImageTopic).back().at;
    if (i >= kWarmUp)
      ms.push_back(std::chrono::duration<double, std::milli>(arrived - start).count() - waitsMs);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  try {
    broker::EventLoop loop;
    testing::MosquittoForTest broker(loop);
    testing::StandInHome home;
    // The capture server records the last image with a call into the host after its set, which
    // reaches the host's loop after the picture's own file events: not on this path.
    home.recordLastImage = false;
    const auto ms = measure(loop, broker, *home.host, home.plugin(), count, 0, [] { return true; });
    std::printf("motion message -> captioned JPEG on the image topic (stand-in capture chain)\n");
    std::printf("  runs %zu  median %.2f ms  p95 %.2f ms  min %.2f ms  max %.2f ms\n", ms.size(),
                percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 0.0),
                percentile(ms, 1.0));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mqtt_motion_bench: " << e.what() << "\n";
    return 1;
  }
}
