/*
 * Connects the host to an MQTT broker through a client whose connected and message callbacks drive
 * one Impl object. On each connection Impl rebuilds a Layout from the host, publishes retained
 * discovery configs and states, republishes each camera's last picture, and subscribes to
 * commands, motion topics, Home Assistant's status and its own discovery configs. The configs and
 * states maps hold what was last published, so later calls send only what differs; clearing them
 * forces a full publication. Incoming messages are checked for size, emptiness and the retained
 * flag before being parsed into host calls.
 */
#include "platform/host/mqtt/mqtt_bridge.h"

#include <mosquitto.h>

#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/variant.h"
#include "platform/host/mqtt/ha_discovery.h"
#include "platform/host/mqtt/image_name.h"
#include "platform/host/mqtt/mqtt_commands.h"

#ifndef SNAPWATCH_VERSION
// Version text put into the discovery messages when the build defines none.
#define SNAPWATCH_VERSION "unknown"
#endif

namespace sw::mqtt {
namespace {

// Discovery configs of our own node come back through the subscription that finds stale ones.
constexpr size_t kMaxConfigBytes = 64 * 1024;
// What of a dropped payload the log shows.
constexpr size_t kShownBytes = 64;

// Quotes at most the first 64 bytes and marks a cut with "...", so even a 1 MiB payload adds under
// 70 characters to a log line.
std::string shown(std::string_view payload) {
  std::string text(payload.substr(0, kShownBytes));
  if (payload.size() > kShownBytes) text += "...";
  return "\"" + text + "\"";
}

// A filter or topic the library rejects counts as no match rather than as an error.
bool matches(const std::string& filter, const std::string& topic) {
  bool result = false;
  return mosquitto_topic_matches_sub(filter.c_str(), topic.c_str(), &result) == MOSQ_ERR_SUCCESS &&
         result;
}

// The time a picture was taken: from its name, else from the file.
std::string timeOfImage(const std::filesystem::path& file) {
  // A name with a stamp gives the stamp's wall time. Otherwise the file's last write time is
  // turned into local fields and goes through the same formatter, so both paths yield the same ISO
  // form.
  if (auto stamp = captureTimeOf(file.filename().string())) return isoLocalTime(*stamp);
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  // An unreadable file gives an empty time string, and that empty string is still published as the
  // state.
  if (ec) return {};
  const std::time_t when =
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  std::tm t{};
  localtime_r(&when, &t);
  return isoLocalTime({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

std::optional<std::string> readPicture(const std::filesystem::path& file, std::string& problem) {
  std::error_code ec;
  // The size is checked first, so a file over kMaxImageBytes is never loaded into memory.
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    problem = "cannot read " + file.string() + ": " + ec.message();
    return std::nullopt;
  }
  if (size > kMaxImageBytes) {
    problem = file.string() + " is larger than " + std::to_string(kMaxImageBytes) + " bytes";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that could not be opened leaves `in` in a failed state; an empty file passes this check
  // and yields an empty payload.
  if (!in) {
    problem = "cannot read " + file.string();
    return std::nullopt;
  }
  return std::move(bytes).str();
}

}  // namespace

// Holds all of the bridge's state. The client's callbacks capture `this`, so Impl must stay at one
// address, which the unique_ptr in MqttBridge keeps true.
struct MqttBridge::Impl {
  Impl(broker::EventLoop& loop, MqttSettings settings, MqttHost& host, LogSink log)
      : settings(std::move(settings)),
        topics(this->settings.topicPrefix, this->settings.discoveryPrefix),
        host(host),
        log(std::move(log)) {
    ClientOptions options;
    options.host = this->settings.host;
    options.port = this->settings.port;
    options.user = this->settings.user;
    options.password = this->settings.password;
    options.caFile = this->settings.caFile;
    options.clientId = this->settings.clientId;
    // The broker publishes this will, "offline", on the availability topic when the connection
    // ends without a clean disconnect; it is the counterpart of the "online" sent in onConnected.
    options.willTopic = topics.availability();
    options.willPayload = "offline";
    client = std::make_unique<MqttClient>(
        loop, options,
        MqttClient::Handlers{
            .connected = [this] { onConnected(); },
            .disconnected = {},
            .message = [this](const std::string& topic, std::string_view payload,
                              bool retained) { onMessage(topic, payload, retained); }},
        this->log);
  }

  MqttSettings settings;
  Topics topics;
  MqttHost& host;
  LogSink log;
  std::unique_ptr<MqttClient> client;
  Layout layout;
  std::map<std::string, std::string> configs;  // discovery topic -> payload, as published
  std::map<std::string, std::string> states;   // retained state topic -> payload, as published
  // Kept per camera, so that after a reconnection every camera's picture is published again, not
  // only the latest one.
  std::map<std::string, std::filesystem::path> lastPictures;  // camera id -> file
  // The newest picture of any camera; while it is empty the last_image states are not published.
  std::filesystem::path lastPicture;
  // Empty until the host first reports a status, so no status state is sent before then.
  std::optional<int32_t> status;

  void write(LogLevel level, const std::string& line) {
    if (log) log(level, line);
  }

  void drop(const std::string& topic, std::string_view payload, const std::string& why) {
    write(LogLevel::Warning, "dropped a message on " + topic + " (" + why + "): " + shown(payload));
  }

  // --- Publishing

  void publishState(const std::string& topic, const std::string& payload) {
    // A payload equal to the one last published is skipped. The cache is updated only when publish
    // returns true, so a failed send is tried again on the next call.
    auto it = states.find(topic);
    if (it != states.end() && it->second == payload) return;
    if (client->publish(topic, payload, Retain::Yes)) states[topic] = payload;
  }

  void publishConfigs() {
    std::set<std::string> current;
    // Each config unchanged since its last publication is skipped; every topic seen goes into
    // `current` for the removal pass below.
    for (auto& message : discoveryMessages(topics, layout, SNAPWATCH_VERSION)) {
      current.insert(message.topic);
      auto it = configs.find(message.topic);
      if (it != configs.end() && it->second == message.payload) continue;
      if (client->publish(message.topic, message.payload, Retain::Yes))
        configs[message.topic] = std::move(message.payload);
    }
    // Entities that are gone: an empty retained config removes them from Home Assistant.
    for (auto it = configs.begin(); it != configs.end();) {
      // A topic still in configs but missing from current belongs to an entity that is gone; it
      // gets an empty retained payload and leaves the map.
      if (current.count(it->first)) {
        ++it;
        continue;
      }
      client->publish(it->first, "", Retain::Yes);
      it = configs.erase(it);
    }
  }

  void publishStates() {
    for (const auto& [zone, id] : layout.zones)
      publishState(topics.zoneArmed(id), zone.armed ? "ON" : "OFF");
    if (layout.mainAlarm) {
      // When the host gives no value for the main alarm, the state is left as last published.
      if (auto armed = host.mainAlarmArmed())
        publishState(topics.alarmArmed(), *armed ? "ON" : "OFF");
    }
    if (status) publishState(topics.captureStatus(), std::to_string(*status));
    if (!lastPicture.empty()) {
      publishState(topics.lastImagePath(), lastPicture.string());
      publishState(topics.lastImageTime(), timeOfImage(lastPicture));
    }
  }

  // The main alarm entity is part of the layout only when the host reports a value for it.
  void refreshLayout() {
    std::optional<bool> alarm = host.mainAlarmArmed();
    layout = Layout::of(host.cameras(), host.zones(), alarm.has_value());
  }

  void onConnected() {
    // The broker may have lost its retained store, so both caches are cleared and everything is
    // published again instead of only the differences.
    configs.clear();
    states.clear();
    client->publish(topics.availability(), "online", Retain::Yes);
    refreshLayout();
    publishConfigs();
    for (const auto& [zone, id] : layout.zones)
      client->publish(topics.zoneMotion(id), "OFF", Retain::No);
    publishStates();
    // A broker that has restarted without its store has lost the retained pictures.
    for (const auto& [id, file] : lastPictures)
      publishPicture(id, file);
    // A "+" matches exactly one topic level, so the id in a command topic holds no "/", which idIn
    // checks again.
    const std::string prefix = topics.prefix();
    for (const char* filter : {"/camera/+/take", "/zone/+/armed/set", "/alarm/armed/set"})
      client->subscribe(prefix + filter);
    for (const auto& entry : settings.motionTopics)
      client->subscribe(entry.topic);
    client->subscribe(topics.homeAssistantStatus());
    // Subscribing to its own discovery topics brings back configs retained from earlier runs;
    // onMessage clears the ones this connection did not publish.
    client->subscribe(topics.discoveryFilter());
  }

  bool publishPicture(const std::string& id, const std::filesystem::path& file) {
    std::string problem;
    auto bytes = readPicture(file, problem);
    if (!bytes) {
      write(LogLevel::Warning, "picture not published: " + problem);
      return false;
    }
    return client->publish(topics.cameraImage(id), *bytes, Retain::Yes, 0);
  }

  const Layout::Camera* cameraNamed(const std::string& name) const {
    for (const auto& c : layout.cameras)
      if (c.camera.name == name) return &c;
    return nullptr;
  }

  // A camera missing from the layout triggers one devicesChanged refresh and a second lookup; a
  // picture of a camera still unknown after that is ignored. The picture is recorded before the
  // connection check so onConnected can publish it later.
  void imageWritten(const std::filesystem::path& file) {
    const auto camera = host.cameraOfImage(file);
    if (!camera) return;
    if (!cameraNamed(*camera)) devicesChanged();  // a camera that is new since the last look
    const Layout::Camera* entry = cameraNamed(*camera);
    if (!entry) return;
    lastPictures[entry->id] = file;
    lastPicture = file;
    if (!client->connected()) return;  // published when the connection is back
    publishPicture(entry->id, file);
    publishState(topics.lastImagePath(), file.string());
    publishState(topics.lastImageTime(), timeOfImage(file));
  }

  // The old layout is copied so configs are republished only when the set of entities differs;
  // states go through publishState, which sends only changed values.
  void devicesChanged() {
    const Layout before = layout;
    refreshLayout();
    if (!client->connected()) return;
    if (!layout.sameEntities(before)) publishConfigs();
    publishStates();
  }

  // Sensor names are compared without regard to case. A zone with no sensor never matches, and
  // every zone that matches gets the report.
  void motionReported(const std::string& sensor, bool motion) {
    if (!client->connected()) return;
    for (const auto& [zone, id] : layout.zones)
      if (!zone.sensor.empty() && equalsIgnoreCase(zone.sensor, sensor))
        client->publish(topics.zoneMotion(id), motion ? "ON" : "OFF", Retain::No);
  }

  // --- Commands

  // "P/<kind>/<id>/<rest>": the id, when the topic has that form.
  std::optional<std::string> idIn(const std::string& topic, std::string_view kind,
                                  std::string_view rest) const {
    // Example: with prefix "snapwatch", kind "zone" and rest "armed/set",
    // "snapwatch/zone/hall/armed/set" gives "hall". The size check rejects an empty id, and the
    // slash check rejects "snapwatch/zone/a/b/armed/set".
    const std::string head = topics.prefix() + "/" + std::string(kind) + "/";
    const std::string tail = "/" + std::string(rest);
    if (topic.size() <= head.size() + tail.size() || !topic.starts_with(head) ||
        !topic.ends_with(tail))
      return std::nullopt;
    std::string id = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    if (id.find('/') != std::string::npos) return std::nullopt;
    return id;
  }

  void onMessage(const std::string& topic, std::string_view payload, bool retained) {
    // The discovery check comes before the command size limit, because configs may be as large as
    // kMaxConfigBytes.
    if (matches(topics.discoveryFilter(), topic)) {
      // A config of ours that this start does not publish: an entity that is gone.
      if (!payload.empty() && payload.size() <= kMaxConfigBytes && !configs.count(topic))
        client->publish(topic, "", Retain::Yes);
      return;
    }
    // Oversized payloads are rejected before any parser sees them, and the log shows only their
    // first bytes.
    if (payload.size() > kMaxCommandBytes) {
      drop(
          topic, payload.substr(0, kShownBytes),
          std::to_string(payload.size()) + " bytes, more than " + std::to_string(kMaxCommandBytes));
      return;
    }
    // A restarted Home Assistant needs its configs and states again. Clearing the caches makes
    // publishConfigs and publishStates send all of them.
    if (topic == topics.homeAssistantStatus()) {
      if (equalsIgnoreCase(payload, "online")) {  // Home Assistant has started again
        configs.clear();
        states.clear();
        publishConfigs();
        publishStates();
      }
      return;
    }
    // An empty payload is what clears a retained message on the broker: it is no command.
    if (payload.empty()) return;
    // A retained command would act again at every connection: commands are never retained.
    if (retained) {
      drop(topic, payload, "a retained command");
      return;
    }
    // The fixed command shapes are tried first, then each configured motion filter in order.
    if (auto id = idIn(topic, "camera", "take")) return takePicture(topic, *id, payload);
    if (auto id = idIn(topic, "zone", "armed/set")) return armZone(topic, *id, payload);
    if (topic == Topics::setOf(topics.alarmArmed())) return armMainAlarm(topic, payload);
    // A topic matched by several motion filters is handled once per filter; an unreadable payload
    // stops at the first one.
    for (const auto& entry : settings.motionTopics) {
      if (!matches(entry.topic, topic)) continue;
      const auto motion = parseMotion(payload);
      if (!motion) {
        drop(topic, payload, "not a motion report");
        return;
      }
      // The host is told only of motion that starts, but the zones' motion state follows both ON
      // and OFF.
      if (*motion && host.reportMotion(entry.sensor))
        write(LogLevel::Info, "motion of " + entry.sensor + " reported on " + topic);
      motionReported(entry.sensor, *motion);
    }
  }

  void takePicture(const std::string& topic, const std::string& id, std::string_view payload) {
    // Count 0, which a plain "PRESS" gives, is logged without an image count.
    const auto count = parsePictureCount(payload);
    if (!count)
      return drop(topic, payload,
                  "not a picture count from 0 to " + std::to_string(kMaxPictureCount));
    for (const auto& [camera, cameraId] : layout.cameras) {
      if (cameraId != id) continue;
      // A flood of them goes on as one; the host logs how many it dropped.
      if (host.takePicture(camera.name, *count)) {
        write(LogLevel::Info, "picture of " + camera.name + " asked for" +
                                  (*count ? " (" + std::to_string(*count) + " images)" : ""));
      }
      return;
    }
    drop(topic, payload, "no such camera");
  }

  void armZone(const std::string& topic, const std::string& id, std::string_view payload) {
    const auto on = parseSwitch(payload);
    if (!on) return drop(topic, payload, "not ON or OFF");
    for (const auto& [zone, zoneId] : layout.zones) {
      if (zoneId != id) continue;
      // devicesChanged after a successful arm publishes the zone's new armed state back.
      if (host.setArmed(zone.name, *on)) {
        write(LogLevel::Info, zone.name + (*on ? " armed" : " disarmed"));
        devicesChanged();
      }
      return;
    }
    drop(topic, payload, "no such zone");
  }

  void armMainAlarm(const std::string& topic, std::string_view payload) {
    const auto on = parseSwitch(payload);
    if (!on) return drop(topic, payload, "not ON or OFF");
    if (host.setArmed(kMainAlarm, *on)) {
      write(LogLevel::Info, std::string("the main alarm is ") + (*on ? "armed" : "disarmed"));
      devicesChanged();
    }
  }
};

MqttBridge::MqttBridge(broker::EventLoop& loop, MqttSettings settings, MqttHost& host, LogSink log)
    : impl_(std::make_unique<Impl>(loop, std::move(settings), host, std::move(log))) {}

// "offline" is sent only while connected; it replaces the retained "online" for subscribers that
// come later.
MqttBridge::~MqttBridge() {
  if (impl_->client->connected())
    impl_->client->publish(impl_->topics.availability(), "offline", Retain::Yes);
}

// The layout is built before the client starts, so pictures and commands that arrive before the
// first connection already find their cameras and zones.
void MqttBridge::start() {
  impl_->refreshLayout();
  impl_->client->start();
}

bool MqttBridge::listening() const {
  // True once the broker has acknowledged the subscriptions; the tests wait for this before they
  // publish commands.
  return impl_->client->subscriptionsSettled();
}

bool MqttBridge::connected() const {
  return impl_->client->connected();
}

const MqttClient& MqttBridge::client() const {
  return *impl_->client;
}

void MqttBridge::imageWritten(const std::filesystem::path& file) {
  impl_->imageWritten(file);
}

void MqttBridge::statusChanged(int32_t status) {
  // The status is stored even while disconnected, so onConnected publishes it later.
  impl_->status = status;
  if (impl_->client->connected())
    impl_->publishState(impl_->topics.captureStatus(), std::to_string(status));
}

void MqttBridge::devicesChanged() {
  impl_->devicesChanged();
}

void MqttBridge::motionReported(const std::string& sensor) {
  // Reports from the host always mean motion; the host never reports that motion ended.
  impl_->motionReported(sensor, true);
}

}  // namespace sw::mqtt
