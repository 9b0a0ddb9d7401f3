/*
 * Connects the host to MQTT. HostMqtt reads cameras, zones and the main alarm from the host's
 * devices and the plug-in's settings file. Its Impl polls these every second, tells the bridge
 * about changes, reports sensors switching on as motion and asks the plug-in for the capture
 * status. A folder watch on the config folder and on each camera's capture folder passes finished
 * pictures through the image feed to the bridge, and a write of the settings file refreshes the
 * watches and polls the host. Plug-in calls run in posted tasks gated per key, and they check the
 * shared alive flag afterwards because the object may be gone by then.
 */
#include "platform/host/mqtt/host_mqtt.h"

#include <set>

#include "common/automation_error.h"
#include "common/conversions.h"
#include "common/profile_file.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_object.h"
#include "platform/host/mqtt/command_gate.h"
#include "platform/host/mqtt/folder_watch.h"
#include "platform/host/mqtt/image_feed.h"
#include "platform/host/mqtt/image_name.h"

namespace sw::mqtt {
namespace {

using namespace std::chrono_literals;

// The interval of the regular poll, which finds device, zone and alarm changes and fetches the
// capture status.
constexpr auto kPoll = 1s;
constexpr const char* kPluginSettings = "hspi_Snapwatch.ini";
constexpr const char* kZoneLocation = "Snapwatch";
constexpr const char* kDefaultCamera = "Default Camera Settings";
// Fields of a CameraSettings record (13, joined by "~").
constexpr size_t kCameraFields = 13;
// Zero-based positions of the capture folder and of the file name within a CameraSettings record.
constexpr size_t kFolderField = 6;
constexpr size_t kFileNameField = 7;

// Empty fields are kept and at least one field is always returned: "a~~b" gives a, an empty field
// and b, and "" gives one empty field.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    fields.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

// Strips only one pair of enclosing double quotes; a lone quote, or a quote at one end only,
// stays.
std::string unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// The same rule as the folder watch's, so paths in watched compare equal to the ones the watch
// gives back as missing.
std::filesystem::path normalFolder(const std::filesystem::path& folder) {
  auto path = folder.lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();
  return path;
}

struct CaptureTarget {
  std::filesystem::path folder;
  std::string name;
};

// What the poll compares to find changes.
struct Snapshot {
  std::vector<MqttCamera> cameras;
  std::vector<MqttZone> zones;
  // Empty when the host has no main alarm device.
  std::optional<bool> mainAlarm;
  bool operator==(const Snapshot&) const = default;
};

}  // namespace

struct HostMqtt::Impl {
  Impl(broker::EventLoop& loop, HostObject& host, PluginCall callPlugin, MqttSettings settings,
       HostMqtt& self)
      : loop(loop),
        host(host),
        owner(self),
        callPlugin(std::make_shared<const PluginCall>(std::move(callPlugin))),
        bridge(loop, std::move(settings), self,
               [&host](LogLevel level, std::string_view line) {
                 host.writelog(level == LogLevel::Info ? "MQTT" : "MQTT Warning", line);
               }),
        watch(
            loop, [this](const std::filesystem::path& file) { written(file); },
            [&host](LogLevel level, std::string_view line) {
              host.writelog(level == LogLevel::Info ? "MQTT" : "MQTT Warning", line);
            }) {}

  broker::EventLoop& loop;
  HostObject& host;
  HostMqtt& owner;
  // Shared, so that a call in progress keeps it while this object goes.
  std::shared_ptr<const PluginCall> callPlugin;
  MqttBridge bridge;
  CommandGate gate;
  FolderWatch watch;
  ImageFeed feed;
  broker::Timer pollTimer;
  // The last snapshot the poll saw. It is empty until the first poll, which therefore always
  // counts as a change.
  std::optional<Snapshot> seen;
  // The status last seen for each zone sensor, so a change to on can be told apart from a status
  // that stays on.
  std::map<std::string, int32_t> sensorStatus;  // by sensor name
  std::set<std::filesystem::path> watched;      // capture folders being watched
  // Stays true while some folder could not be watched, so every poll tries the watch again.
  bool foldersMissing = false;
  // Lets a call that waits on the plug-in find out whether this object has gone meanwhile.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  std::filesystem::path pluginSettings() const { return host.home().config() / kPluginSettings; }

  void warn(const std::string& line) { host.writelog("MQTT Warning", line); }

  // --- Where pictures go

  std::optional<CaptureTarget> targetOf(const ProfileDocument& ini, const std::string& key) const {
    // A camera's record is one value of "~"-joined fields. Any other number of fields counts as no
    // record, and captureOf falls back.
    auto value = ini.value("CameraSettings", key);
    if (!value) return std::nullopt;
    auto fields = split(*value, '~');
    if (fields.size() != kCameraFields) return std::nullopt;  // the plug-in uses the defaults then
    return CaptureTarget{fields[kFolderField], fields[kFileNameField]};
  }

  CaptureTarget captureOf(const ProfileDocument& ini, const std::string& camera) const {
    if (auto own = targetOf(ini, camera)) return *own;
    if (auto defaults = targetOf(ini, kDefaultCamera)) return *defaults;
    // Without its own record or a default record, a camera captures into the host's capture folder
    // under the name Frame.
    return {host.home().capture(), "Frame"};
  }

  void watchFolders(const std::vector<MqttCamera>& cameras) {
    const ProfileDocument ini = ProfileFile(pluginSettings()).load();
    // The config folder is watched too, so writes of the plug-in's settings file arrive in
    // written().
    std::vector<std::filesystem::path> folders{host.home().config()};
    for (const auto& camera : cameras)
      folders.push_back(normalFolder(captureOf(ini, camera.name).folder));
    const auto missing = watch.watch(folders);
    foldersMissing = !missing.empty();
    // watched keeps only the folders actually being watched, so settingsChanged can tell whether
    // the last picture's folder is one of them.
    watched = {folders.begin(), folders.end()};
    for (const auto& folder : missing)
      watched.erase(folder);
  }

  Captions captions() const {
    const ProfileFile ini(pluginSettings());
    // Captions are on if any of the name, date or time locations is above -1; missing keys default
    // to 0, 2 and 8, so the defaults turn captions on.
    for (auto [key, fallback] : {std::pair{"NameLoc", "0"}, {"DateLoc", "2"}, {"TimeLoc", "8"}})
      if (val(ini.read("Settings", key, fallback)) > -1) return Captions::On;
    return Captions::Off;
  }

  // A file written in a watched folder.
  void written(const std::filesystem::path& file) {
    // A write of the settings file is handled as a settings change, never as a picture.
    if (file.lexically_normal() == pluginSettings().lexically_normal()) return settingsChanged();
    if (file.extension() != ".jpg") return;
    // Only when the feed gives back a finished picture is it sent to the bridge.
    if (auto finished = feed.written(file, captions())) bridge.imageWritten(*finished);
  }

  void settingsChanged() {
    const std::filesystem::path last =
        ProfileFile(pluginSettings()).read("Thumbs", "LastImageName");
    const Watched lastWatched =
        watched.count(normalFolder(last.parent_path())) ? Watched::Yes : Watched::No;
    // Each file the feed gives back for the settings' last image name is published.
    for (const auto& file : feed.settingsWritten(last, lastWatched))
      bridge.imageWritten(file);
    // Zones, cameras or their capture folders may have changed too.
    watchFolders(self().cameras());
    // HostOnly keeps this poll from calling the plug-in from the watch callback, which runs
    // outside fibers.
    poll(Calls::HostOnly);
  }

  // --- The regular look

  enum class Calls { HostOnly, HostAndPlugin };

  void poll(Calls calls) {
    Snapshot now{self().cameras(), self().zones(), self().mainAlarmArmed()};
    // The folders are set again on the first poll, when the cameras change, or while some folders
    // are still missing.
    if (!seen || now.cameras != seen->cameras || foldersMissing) watchFolders(now.cameras);
    // Any difference, including armed states and the main alarm, updates the snapshot and tells
    // the bridge.
    if (!seen || !(now == *seen)) {
      seen = now;
      bridge.devicesChanged();
    }
    // A sensor device switched on is a motion report too.
    for (const auto& zone : now.zones) {
      const DeviceRecord* sensor = zone.sensor.empty() ? nullptr : host.deviceByName(zone.sensor);
      if (!sensor) continue;
      // A sensor seen for the first time only records its status, so starting up reports no
      // motion. Later, a change to kDeviceStatusOn reports once, and staying on does not report
      // again.
      auto [it, added] = sensorStatus.try_emplace(zone.sensor, sensor->status);
      if (!added && it->second != sensor->status && sensor->status == kDeviceStatusOn)
        bridge.motionReported(zone.sensor);
      it->second = sensor->status;
    }
    if (calls == Calls::HostAndPlugin && bridge.connected()) {
      std::weak_ptr<bool> living = alive;
      const auto call = callPlugin;
      try {
        // The plug-in call may wait, so living is checked after it returns in case the HostMqtt
        // was destroyed meanwhile.
        const int32_t status = (*call)("CaptureStatus", {}).toLong();
        if (!living.lock()) return;
        bridge.statusChanged(status);
      } catch (const AutomationError&) {
        // no plug-in running: no status to show
      }
    }
  }

  void schedulePoll() {
    // Each poll schedules the next one only after it ends, so a slow poll delays the next instead
    // of overlapping it.
    pollTimer.start(kPoll, [this] {
      std::weak_ptr<bool> living = alive;
      try {
        poll(Calls::HostAndPlugin);
      } catch (const std::exception& e) {
        // If the object was destroyed during the poll, the warning is skipped, and so is the
        // rescheduling below.
        if (living.lock()) warn(std::string("looking at the host failed: ") + e.what());
      }
      if (living.lock()) schedulePoll();  // a failure once is no reason to stop looking
    });
  }

  // A call into the plug-in, on a fiber of its own so that the MQTT handler returns at once; at
  // most one waiting per `key`, the others dropped (see command_gate.h).
  bool post(std::string key, std::string member, Args args, std::string what) {
    // While a command of the same key waits, this one returns false at once; the gate counts it
    // for the later log line.
    if (!gate.open(key)) return false;
    std::weak_ptr<bool> living = alive;
    loop.post([this, living, call = callPlugin, key = std::move(key), member = std::move(member),
               args = std::move(args), what = std::move(what)]() mutable {
      // The task may run after destruction; in that case it touches nothing of this object.
      if (!living.lock()) return;
      try {
        (*call)(member, std::move(args));
      } catch (const AutomationError& e) {
        if (living.lock())
          warn(what + " did not reach the plug-in: error " + std::to_string(e.number()) + " " +
               e.description());
      }
      if (!living.lock()) return;
      // done frees the key for the next command and gives the number dropped while this one was on
      // its way.
      if (const size_t dropped = gate.done(key); dropped > 0)
        warn(what + ": " + std::to_string(dropped) +
             " more came while it was on its way to the plug-in, and were dropped");
    });
    return true;
  }

  HostMqtt& self() { return owner; }
};

HostMqtt::HostMqtt(broker::EventLoop& loop, HostObject& host, PluginCall callPlugin,
                   MqttSettings settings)
    : impl_(std::make_unique<Impl>(loop, host, std::move(callPlugin), std::move(settings), *this)) {
}

// Setting the flag to false and dropping the pointer make every living check fail from now on, so
// pending tasks and calls in progress leave this object alone.
HostMqtt::~HostMqtt() {
  *impl_->alive = false;
  impl_->alive.reset();
}

void HostMqtt::start() {
  Impl& m = *impl_;
  // A first poll, host only, sets the snapshot and the folder watches before the bridge starts and
  // the regular polls begin.
  m.poll(Impl::Calls::HostOnly);
  m.bridge.start();
  m.schedulePoll();
}

MqttBridge& HostMqtt::bridge() {
  return impl_->bridge;
}

std::vector<MqttCamera> HostMqtt::cameras() {
  const std::string type =
      ProfileFile(impl_->pluginSettings()).read("Settings", "CameraDeviceType", "");
  std::vector<MqttCamera> out;
  // Without a configured camera device type there are no cameras.
  if (type.empty()) return out;
  // Cameras are the devices of the camera type, matched exactly, as the plug-in finds them.
  for (const auto& d : impl_->host.devices())
    if (d.devTypeString == type) out.push_back({d.fullName(), d.code()});
  return out;
}

std::vector<MqttZone> HostMqtt::zones() {
  const ProfileDocument ini = ProfileFile(impl_->pluginSettings()).load();
  const auto assignments = ini.entries("ZoneCameraAssmts");
  std::vector<MqttZone> out;
  for (const auto& d : impl_->host.devices()) {
    if (!equalsIgnoreCase(d.location, kZoneLocation) || equalsIgnoreCase(d.name, kMainAlarm))
      continue;
    // Zones are the devices at the Snapwatch location, except the main alarm. A value of exactly 1
    // counts as armed.
    MqttZone zone{d.name, d.code(), "", "", d.value == 1};
    // Entry: sensor = zone name ~ camera ~ power-supply flag.
    for (const auto& [sensor, value] : assignments) {
      // The value may be quoted. Its first field names the zone and is compared ignoring case; the
      // entry's key is the sensor, and the first match wins.
      const auto fields = split(unquoted(value), '~');
      if (!equalsIgnoreCase(fields[0], d.name)) continue;
      zone.sensor = sensor;
      if (fields.size() > 1) zone.camera = fields[1];
      break;
    }
    out.push_back(std::move(zone));
  }
  return out;
}

std::optional<bool> HostMqtt::mainAlarmArmed() {
  // The main alarm device is found by the location and kMainAlarm joined with a space.
  const DeviceRecord* alarm =
      impl_->host.deviceByName(std::string(kZoneLocation) + " " + kMainAlarm);
  if (!alarm) return std::nullopt;
  return alarm->value != 0;  // the plug-in takes any value but 0 as armed
}

bool HostMqtt::setArmed(const std::string& zone, bool armed) {
  // A zone device is found by the location, a space and the zone name; false means no such device.
  const DeviceRecord* device = impl_->host.deviceByName(std::string(kZoneLocation) + " " + zone);
  if (!device) return false;
  impl_->host.SetDeviceValue(device->code(), armed ? 1 : 0);
  return true;
}

bool HostMqtt::reportMotion(const std::string& sensor) {
  // Keys are prefixed by kind, so a sensor and a camera with the same name are gated separately.
  return impl_->post("motion " + sensor, "MotionDetected", {sensor},
                     "The motion report of " + sensor);
}

bool HostMqtt::takePicture(const std::string& camera, int16_t count) {
  return impl_->post("picture " + camera, "TakePicture", {camera, count},
                     "The picture request for " + camera);
}

std::optional<std::string> HostMqtt::cameraOfImage(const std::filesystem::path& file) {
  const ProfileDocument ini = ProfileFile(impl_->pluginSettings()).load();
  // A picture belongs to the first camera whose capture folder matches the file's folder and whose
  // file name isImageOf accepts.
  const auto folder = normalFolder(file.parent_path());
  const std::string name = file.filename().string();
  for (const auto& camera : cameras()) {
    const CaptureTarget target = impl_->captureOf(ini, camera.name);
    if (normalFolder(target.folder) == folder && isImageOf(name, target.name)) return camera.name;
  }
  return std::nullopt;
}

std::unique_ptr<HostMqtt> startHostMqtt(broker::EventLoop& loop, HostObject& host,
                                        PluginCall callPlugin) {
  const auto read = readMqttSettings(host.home().config(), machineName());
  // With MQTT disabled there is no bridge and nothing is logged, not even warnings.
  if (!read.settings.enabled()) return nullptr;
  for (const auto& line : read.warnings)
    host.writelog("MQTT Warning", std::string(kSettingsFile) + ": " + line);
  // Warnings are only logged, while problems keep MQTT off until the host restarts.
  if (!read.problems.empty()) {
    for (const auto& line : read.problems)
      host.writelog("MQTT Warning", std::string(kSettingsFile) + ": " + line);
    host.writelog("MQTT Warning",
                  "MQTT stays off until the settings are mended and the host restarts");
    return nullptr;
  }
  auto mqtt = std::make_unique<HostMqtt>(loop, host, std::move(callPlugin), read.settings);
  mqtt->start();
  return mqtt;
}

}  // namespace sw::mqtt
