// The plug-in's devices in the host: the reserved house code, the main alarm, and the repair
// of the set when the main alarm is gone.
#include "common/conversions.h"
#include "common/error_styles.h"
#include "plugin/hspi.h"

namespace sw {
namespace {

// X10 house codes are the letters A to P.
bool isHouseCode(int32_t code) {
  // Lower-case letters count too, so a house code of 'c' is accepted.
  return (code >= 'A' && code <= 'P') || (code >= 'a' && code <= 'p');
}

}  // namespace

// Scans the host's devices for those whose interface is the product name, checking their house
// code and looking for the main alarm. Without the main alarm, it deletes the product's devices,
// reserves a house code if needed and creates the main alarm.
void hspi::InitDevices() {
  PassOver pass;
  pass([&] { writelog("Entered InitDevices() subroutine.", kLogDebug); });
  pass([&] { gb_.gsIniFile("hspi_" + std::string(kProductName) + ".ini"); });
  // A BaseCode of "0" means no house code is reserved yet.
  pass([&] { houseCode_ = GetHSPISetting("Settings", "BaseCode", "0"); });

  bool haveDevices = false;
  bool haveMainAlarm = false;
  // Devices are numbered from 1 to count, so a count of 0 skips the loop.
  const int32_t count = pass.value([&] { return hs("DeviceCount").toLong(); }, 0);
  for (int32_t i = 1; i <= count; ++i) {
    ObjectRef device = pass.value([&] { return hs("GetDevice", {i}).toObject(); }, ObjectRef());
    const bool ours = pass.value(
        [&] { return getProperty(device, "interface").toText() == kProductName; }, false);
    if (!ours) continue;
    haveDevices = true;
    const std::string hc =
        pass.value([&] { return getProperty(device, "hc").toText(); }, std::string());
    // This is checked only once a code is saved. One device on another house code stops the setup,
    // with nothing deleted and no main alarm created.
    if (houseCode_ != "0" && hc != houseCode_) {
      pass([&] {
        writelog("HS Capture devices use house code '" + hc +
                     "' and Capture's expected code is ' " + houseCode_ +
                     "'.  Please delete all Capture Devices and restart HS",
                 kLogError);
      });
      return;
    }
    // The main alarm must match both the name and a unit code of 1; a device named "Main Alarm"
    // with dc 2 does not count.
    const bool mainAlarm = pass.value(
        [&] {
          return getProperty(device, "name").toText() == "Main Alarm" &&
                 val(getProperty(device, "dc").toText()) == 1;
        },
        false);
    if (mainAlarm) haveMainAlarm = true;
  }

  // This clears the camera assignments and deletes every device of the product. haveDevices keeps
  // its value from the scan, though.
  if (!haveDevices || !haveMainAlarm) {
    pass([&] { hs("ClearINISection", {"ZoneCameraAssmts", gb_.gsIniFile()}); });
    pass([&] { hs("DeleteIODevices", {kProductName}); });
    pass([&] {
      writelog(
          "No Security Zone Alarm devices found or Main Alarm not defined - deleting all current "
          "Snapwatch Security Zone Devices and creating Main Alarm",
          kLogError);
    });
  }

  // Devices that existed without a main alarm keep the saved code, for example C. A new code is
  // asked for only when none is saved or no devices were found.
  if (houseCode_ == "0" || !haveDevices) {
    // The host answers 0 when every house code is in use. Going on would store "0", which
    // means "none reserved yet", and make a main alarm that no X10 code reaches.
    bool noFreeCode = false;
    pass([&] {
      const int32_t code = callMethod(callback_, "GetNextFreeIOCode").toLong();
      if (!isHouseCode(code)) {
        noFreeCode = true;
        return;
      }
      houseCode_ = std::string(1, static_cast<char>(code));
    });
    // If the lambda stops before assigning, noFreeCode stays false. The second test catches
    // houseCode_ still being "0".
    if (noFreeCode || houseCode_.size() != 1 || !isHouseCode(houseCode_[0])) {
      pass([&] {
        writelog(
            "No free house code for the Snapwatch devices (every house code A to P is in use) - "
            "Main Alarm not created.  Please free a house code and restart HS",
            kLogError);
      });
      return;
    }
    pass([&] { writelog("Got new device house code " + houseCode_, kLogDebug2); });
    // The code is saved, so the next start reuses it and compares devices against it.
    pass([&] { SaveHSPISetting("Settings", "BaseCode", houseCode_); });
  }

  if (!haveMainAlarm) {
    ObjectRef device;
    pass([&] {
      const Variant number = hs("NewDevice", {"Main Alarm"});
      device = hs("GetDevice", {number}).toObject();
    });
    pass([&] { putProperty(device, "location", kProductName); });
    pass([&] { putProperty(device, "hc", houseCode_); });
    pass([&] { putProperty(device, "dc", "1"); });
    pass([&] { putProperty(device, "iotype", int32_t{4}); });
    pass([&] { putProperty(device, "interface", kProductName); });
    pass([&] { putProperty(device, "Status", int32_t{17}); });
    pass([&] { putProperty(device, "misc", int32_t{0}); });
    pass([&] { putProperty(device, "dev_type_string", "Security Control"); });
    std::string code;
    // The code is house code plus unit code, for example "C" + "1" gives "C1". The calls below are
    // keyed by it.
    pass([&] { code = getProperty(device, "hc").toText() + getProperty(device, "dc").toText(); });
    pass([&] { hs("SetDeviceString", {code, ""}); });
    pass([&] { hs("DeviceValuesAdd", {code, "", false}); });
    pass([&] { hs("DeviceValuesAdd", {code, deviceValues_, true}); });
    pass([&] { writelog("Created Main Alarm device", kLogDebug); });
    // This saves the assignment entry, as in the test ini's line "Snapwatch Main Alarm=Main
    // Alarm".
    pass([&] {
      SaveHSPISetting(
          "ZoneCameraAssmts",
          getProperty(device, "location").toText() + " " + getProperty(device, "name").toText(),
          getProperty(device, "name").toText());
    });
  }
}

}  // namespace sw
