// Camera power switching over X10. Cameras of one house code come in groups of four units
// (1-4, 5-8, 9-12, 13-16) that share a switched supply: turning one on turns the others of its
// group off without a command, except those on a non-standard supply, which get an explicit
// off. Cameras of other groups that are on get an explicit off.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/conversions.h"
#include "common/error_styles.h"
#include "plugin/hspi.h"

namespace sw {
namespace {

constexpr int16_t kStatusOn = 2;
constexpr int16_t kStatusOff = 3;

int32_t groupFirstUnit(double unit) {
  return static_cast<int32_t>(std::floor((unit - 1) / 4)) * 4 + 1;
}

}  // namespace

void hspi::refreshCameraRow(int32_t i, CameraRow& row) {
  const std::string code = row[0] + row[1];
  // Each value is stored once its host call has returned, into the row that holds the camera
  // by then.
  auto store = [&](size_t field, const std::string& value) {
    row[field] = value;
    if (const int32_t now = rowAgain(i, row[2]); now >= 0) cameraRowAt(now)[field] = value;
  };
  store(4, hs("DeviceString", {code}).toText());
  store(3, hs("DeviceStatus", {code}).toText());
}

std::string hspi::cameraLine(const CameraRow& row) const {
  return "Camera " + row[2] + " Device String is " + row[4] + " uses N/S Power supply " + row[5];
}

void hspi::camera_switch(const std::string& sCamera) {
  stopAndReport(log_, "camera_switch()", [&] {
    const std::string code = hs("GetDeviceCode", {sCamera}).toText();
    if (code.empty()) {
      writelog("Camera " + sCamera + " does not exist", kLogError);
      gb_.gsCameraName("Undefined");
      return;
    }
    gb_.gsCameraName(sCamera);
    hs("SaveVar", {"SnapwatchCamera", gb_.gsCameraName()});

    const std::string selectedHouse(
        1, static_cast<char>(std::toupper(static_cast<unsigned char>(code[0]))));
    const std::string selectedUnit = code.substr(1, 2);
    const int32_t first = groupFirstUnit(val(selectedUnit));
    const int32_t last = first + 3;

    writelog("Camera Switch - We have " + std::to_string(cameraCount_) + " Cameras", kLogDebug);
    int32_t selectedRow = 0;
    std::string selectedName;
    for (int32_t i = 1; i <= cameraCount_; ++i) {
      CameraRow row = cameraRow(i);
      refreshCameraRow(i, row);
      writelog(cameraLine(row), kLogDebug);
      const std::string cameraCode = row[0] + row[1];
      const double unit = roundHalfEven(val(row[1]));
      const double status = val(row[3]);
      // House code letters compare without regard to case, as the selected one is upper-cased.
      if (!equalsIgnoreCase(row[0], selectedHouse) || unit < first || unit > last) {
        if (status == kStatusOff) {
          hs("SetDeviceString", {cameraCode, "XCam Off"});
        } else if (status == kStatusOn) {
          DeviceCmdAndWait(cameraCode, "C", "OFF", 3);
          hs("SetDeviceString", {cameraCode, "XCam Off"});
        }
      } else if (row[1] == selectedUnit) {
        selectedRow = i;
        selectedName = row[2];
      } else {
        if (row[5] == "True" && status == kStatusOn) {
          DeviceCmdAndWait(cameraCode, "C", "OFF", 3);
          hs("SetDeviceString", {cameraCode, "XCam Off"});
        }
        if (status == kStatusOn || row[4] == "XCam On") {
          hs("SetDeviceStatus", {cameraCode, int32_t{kStatusOff}});
          hs("SetDeviceString", {cameraCode, "XCam Off"});
        }
      }
    }

    DeviceCmdAndWait(sCamera, "N", "On", 3);
    hs("SetDeviceString", {code, "XCam On"});
    // Row 0, the defaults, when the camera is not in the table (or no longer is).
    if (selectedRow != 0) selectedRow = std::max(rowAgain(selectedRow, selectedName), 0);
    LoadCameraSettings(selectedRow);
    writelog("Camera Switch Turned on device " + sCamera, kLogDebug);
  });
}

bool hspi::DeviceCmdAndWait(const std::string& device, const std::string& kind,
                            const std::string& command, int16_t tries) {
  bool result = false;
  stopAndReport(log_, "DeviceCmdAndWait()", [&] {
    std::string code = device;
    if (equalsIgnoreCase(kind, "N")) code = hs("GetDeviceCode", {device}).toText();
    int16_t count = 0;
    bool done = false;
    while (!done && count < tries) {
      done = hs("ExecX10", {code, command, int32_t{0}, int32_t{0}, true}).toBool();
      ++count;
      if (!done) {
        writelog("Camera Switch - Failure Turning on " + code + " Count " + std::to_string(count),
                 kLogWarning);
        hs("waitsecs", {int32_t{1}});
      }
    }
    if (done) {
      result = true;
    } else {
      writelog("Camera on command failed" + device, kLogError);
      result = false;
    }
  });
  return result;
}

int16_t hspi::FindOnCamera() {
  int16_t onCount = 0;
  stopAndReport(log_, "FindOnCamera()", [&] {
    std::string lastOn;
    for (int32_t i = 1; i <= cameraCount_; ++i) {
      CameraRow row = cameraRow(i);
      refreshCameraRow(i, row);
      if (val(row[3]) == kStatusOn) {
        ++onCount;
        lastOn = row[2];
      }
      writelog(cameraLine(row), kLogDebug);
    }
    gb_.gsCameraName(onCount == 1 ? lastOn : onCount == 0 ? "None" : "Multiple");
  });
  return onCount;
}

}  // namespace sw
