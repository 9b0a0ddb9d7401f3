/*
 * Seeds a host that has no devices with a demo home: three cameras on house code A, two motion
 * sensors on B, and three alarm devices on the plug-in's own house code C. It then writes the
 * plug-in's ini settings and the camera list. demoCameras is the one list from which the zone
 * assignments, the camera settings and cameras.ini are all built, and its zone names match the
 * alarm devices added here. The device check comes first, so a refused seed writes neither devices
 * nor files.
 */
#include "platform/host/demo_home.h"

#include <string>

#include "common/profile_file.h"
#include "platform/host/host_object.h"

namespace sw {
namespace {

// The plug-in's own devices: house code C, as its first start would reserve it on a host
// whose cameras use A and whose sensors use B.
constexpr const char* kPluginHouseCode = "C";

// Sets only the location, name, codes and type. Every other field keeps the DeviceRecord default,
// such as status off, value 0 and no value names.
DeviceRecord device(std::string location, std::string name, std::string hc, std::string dc,
                    std::string type) {
  DeviceRecord d;
  d.location = std::move(location);
  d.name = std::move(name);
  d.hc = std::move(hc);
  d.dc = std::move(dc);
  d.devTypeString = std::move(type);
  return d;
}

// Each alarm sits on house code C with `unit` as its unit text, so unit 2 becomes "C2". It starts
// armed and carries the two value names the store keeps in order.
DeviceRecord alarmDevice(const std::string& name, int unit) {
  DeviceRecord d = device("Snapwatch", name, kPluginHouseCode, std::to_string(unit),
                          "Security Control");
  d.interface = "Snapwatch";
  d.iotype = 4;
  d.status = 17;
  d.value = 1;  // armed
  d.values = {{"Disarmed", 0}, {"Armed", 1}};
  return d;
}

}  // namespace

// Built once, on the first call. Every caller gets the same vector. The Garage camera has no
// sensor and no zone, so it gets camera settings but no zone assignment.
const std::vector<DemoCamera>& demoCameras() {
  static const std::vector<DemoCamera> cameras = {
      {"Outside Porch Cam", "Outside Porch Motion", "Outside Porch Motion Alarm"},
      {"Inside Hall Cam", "Inside Hall Motion", "Inside Hall Motion Alarm"},
      {"Outside Garage Cam", "", ""},
  };
  return cameras;
}

bool seedDemoHome(HostObject& host, const std::filesystem::path& home,
                  const DemoHomeSettings& s) {
  // This test runs before any write, so a host that already has devices keeps its ini files
  // untouched as well.
  if (!host.devices().empty()) return false;
  host.addDevice(device("Outside", "Porch Cam", "A", "1", "Camera"));
  host.addDevice(device("Inside", "Hall Cam", "A", "2", "Camera"));
  host.addDevice(device("Outside", "Garage Cam", "A", "3", "Camera"));
  host.addDevice(device("Outside", "Porch Motion", "B", "1", "Motion Sensor"));
  host.addDevice(device("Inside", "Hall Motion", "B", "2", "Motion Sensor"));
  host.addDevice(alarmDevice("Main Alarm", 1));
  host.addDevice(alarmDevice("Outside Porch Motion Alarm", 2));
  host.addDevice(alarmDevice("Inside Hall Motion Alarm", 3));

  // Ends in "/" because it is pasted as the folder field of each camera's settings. A home of "/h"
  // gives "/h/html/Capture/".
  const std::string captureFolder = (home / "html" / "Capture").string() + "/";
  const auto n = [](int32_t v) { return std::to_string(v); };
  ProfileFile(home / "config" / "hspi_Snapwatch.ini").update([&](ProfileDocument& ini) {
    ini.set("Options", "MsgLevel", n(s.msgLevel));
    ini.set("Settings", "BaseCode", kPluginHouseCode);
    ini.set("Settings", "CameraDeviceType", "Camera");
    ini.set("Settings", "MSDevType", "Motion Sensor");
    ini.set("Settings", "NumberOfImagesToTake", n(s.imagesToTake));
    ini.set("Settings", "MsBetweenImages", n(s.msBetweenImages));
    ini.set("Settings", "DelayAfterConnect", n(s.delayAfterConnectMs));
    ini.set("Settings", "Width", n(s.width));
    ini.set("Settings", "Height", n(s.height));
    ini.set("ZoneCameraAssmts", "Snapwatch Main Alarm", "Main Alarm");
    for (const DemoCamera& c : demoCameras()) {
      // Keyed by the sensor's name, with the value zone~camera~False. The Porch sensor gets
      // "Outside Porch Motion Alarm~Outside Porch Cam~False".
      if (!c.sensor.empty()) ini.set("ZoneCameraAssmts", c.sensor, c.zone + "~" + c.camera + "~False");
      // Video source, channel, brightness, contrast, saturation, hue, folder, file name, delay,
      // images to keep, video format, tuner format, fine tune.
      const std::string name = c.camera.substr(c.camera.find(' ') + 1, c.camera.rfind(' ') -
                                                                        c.camera.find(' ') - 1);
      // `name` is the text between the first and the last space of the camera's name. For "Outside
      // Porch Cam", find gives 7 and rfind gives 13, so substr(8, 5) is "Porch". With the default
      // settings, the line ends "~Porch~0~50~1~8~0".
      ini.set("CameraSettings", c.camera,
              "1~4~160~110~128~128~" + captureFolder + "~" + name + "~" + n(s.cameraDelayMs) +
                  "~" + n(s.imagesToKeep) + "~1~8~0");
    }
  });
  // Every demo camera is listed here, the Garage one included, with the value "synthetic".
  ProfileFile(home / "config" / "cameras.ini").update([&](ProfileDocument& file) {
    for (const DemoCamera& c : demoCameras())
      file.set("Devices", c.camera, "synthetic");
  });
  return true;
}

}  // namespace sw
