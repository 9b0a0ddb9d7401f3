// A host object with two cameras, two armed zones and a main alarm, and a stand-in for the
// plug-in's capture chain: a motion report or a take-picture request writes a picture the way
// the capture server does (the raw capture renamed into place, the captioned picture renamed
// over it, then the last-image record). For the MQTT tests and benchmark, until they run with
// the real plug-in and servers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/automation_date.h"
#include "common/automation_error.h"
#include "common/profile_file.h"
#include "platform/host/host_object.h"
#include "platform/host/mqtt/host_mqtt.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::mqtt::testing {

class StandInHome {
 public:
  StandInHome() {
    HostOptions options;
    options.logOutput = [this](std::string_view line) { lines.emplace_back(line); };
    host = createHost(home.path(), clock, std::move(options));
    const auto device = [](std::string location, std::string name, std::string hc, std::string dc,
                           std::string type, int32_t value = 0) {
      DeviceRecord d;
      d.location = std::move(location);
      d.name = std::move(name);
      d.hc = std::move(hc);
      d.dc = std::move(dc);
      d.devTypeString = std::move(type);
      d.value = value;
      return d;
    };
    host->addDevice(device("Outside", "Porch Cam", "A", "1", "Camera"));
    host->addDevice(device("Inside", "Hall Cam", "A", "2", "Camera"));
    host->addDevice(device("Outside", "Porch Motion", "B", "1", "Motion Sensor"));
    host->addDevice(device("Inside", "Hall Motion", "B", "2", "Motion Sensor"));
    host->addDevice(device("Snapwatch", "Main Alarm", "C", "1", "Security Control", 1));
    host->addDevice(
        device("Snapwatch", "Outside Porch Motion Alarm", "C", "2", "Security Control", 1));
    host->addDevice(
        device("Snapwatch", "Inside Hall Motion Alarm", "C", "3", "Security Control", 0));
    const std::string folder = capture().string() + "/";
    settings().update([&](ProfileDocument& ini) {
      ini.set("Settings", "CameraDeviceType", "Camera");
      ini.set("ZoneCameraAssmts", "Snapwatch Main Alarm", "Main Alarm");
      ini.set("ZoneCameraAssmts", "Outside Porch Motion",
              "Outside Porch Motion Alarm~Outside Porch Cam~False");
      ini.set("ZoneCameraAssmts", "Inside Hall Motion",
              "Inside Hall Motion Alarm~Inside Hall Cam~False");
      ini.set("CameraSettings", "Outside Porch Cam",
              "1~4~160~110~128~128~" + folder + "~Porch~100~50~1~8~0");
      ini.set("CameraSettings", "Inside Hall Cam",
              "1~4~160~110~128~128~" + folder + "~Hall~100~50~1~8~0");
    });
  }

  std::filesystem::path capture() const { return home.path() / "html" / "Capture"; }
  ProfileFile settings() const {
    return ProfileFile(home.path() / "config" / "hspi_Snapwatch.ini");
  }

  // Captions off: every picture is written once.
  void captionsOff() {
    settings().update([](ProfileDocument& ini) {
      for (const char* key : {"NameLoc", "DateLoc", "TimeLoc"})
        ini.set("Settings", key, "-1");
    });
  }

  // How the stand-in writes a picture: the raw capture, then (unless `captionFails` or the
  // captions are off) the captioned picture over it, then the last-image record.
  struct Picture {
    std::filesystem::path file;
    std::string raw, captioned;
  };
  bool captionFails = false;
  bool recordLastImage = true;  // the last-image record after each picture
  bool captionsOn() const { return settings().read("Settings", "NameLoc", "0") != "-1"; }

  Picture writePicture(const std::string& captureName) {
    ++taken;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "_2026-07-01_14-%02d-%02d.jpg", taken / 60 % 60, taken % 60);
    Picture p{capture() / (captureName + stamp), jpeg("raw", taken), jpeg("captioned", taken)};
    renameIntoPlace(p.file, p.raw);
    if (captionsOn() && !captionFails) renameIntoPlace(p.file, p.captioned);
    if (recordLastImage) settings().write("Thumbs", "LastImageName", p.file.string());
    written.push_back(p);
    return p;
  }

  // The plug-in's members as the host program would call them.
  PluginCall plugin() {
    return [this](std::string_view member, Args args) { return call(member, std::move(args)); };
  }

  Variant call(std::string_view member, Args args) {
    if (!running) raiseError(kErrObjectNotSet);  // as a call to a plug-in whose process has gone
    if (member == "CaptureStatus") return Variant(status);
    calls.push_back(std::string(member) + (args.empty() ? "" : " " + args[0].toText()) +
                    (args.size() > 1 ? " " + args[1].toText() : ""));
    if (member == "MotionDetected") {
      const std::string sensor = args.at(0).toText();
      if (sensor == "Outside Porch Motion") writePicture("Porch");
      if (sensor == "Inside Hall Motion") writePicture("Hall");
    }
    return Variant();
  }

  TempHomeForTest home;
  ManualClock clock;
  std::vector<std::string> lines;
  std::shared_ptr<HostObject> host;
  std::vector<std::string> calls;
  std::vector<Picture> written;
  int16_t status = 0;
  bool running = true;
  int taken = 0;

 private:
  // As the capture server's JPEG writer does it: a temporary file beside it, renamed into place,
  // not flushed to the disk.
  static void renameIntoPlace(const std::filesystem::path& file, const std::string& bytes) {
    const auto temporary = file.parent_path() / ("." + file.filename().string() + ".part");
    std::ofstream(temporary, std::ios::binary) << bytes;
    std::filesystem::rename(temporary, file);
  }

  // Bytes that start like a JPEG and differ from picture to picture and raw to captioned.
  static std::string jpeg(const std::string& kind, int n) {
    std::string bytes = "\xFF\xD8\xFF\xE0" + kind + " picture " + std::to_string(n);
    bytes.resize(bytes.size() + 50000, static_cast<char>(n));
    return bytes + "\xFF\xD9";
  }
};

}  // namespace sw::mqtt::testing
