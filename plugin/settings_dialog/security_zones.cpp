// The "Security Zones" page: the host's motion sensors that are not zones yet, the active
// zones, Add and Remove, and AddDevices, which makes the host's zone devices match the zones.
#include <array>

#include "common/conversions.h"
#include "plugin/settings_dialog/frm_options.h"

namespace sw {
namespace {

// The device type that marks the plug-in's own zone devices; AddDevices both matches it and writes
// it onto every device it creates.
constexpr const char* kSecurityControl = "Security Control";
// The codes array has kLastCode + 1 slots, so each code indexes its own slot; slot 0 is reused to
// hold the next free code.
constexpr int16_t kLastCode = 65;

// Every piece is kept, empty ones included: "a;;b" gives "a", "", "b", and an empty text gives one
// empty piece.
std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    // A count of npos makes substr take the rest of the text.
    pieces.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

bool containsIgnoringCase(std::string_view text, std::string_view piece) {
  // Both sides are lowered first, so the match ignores ASCII case; an empty piece is found in any
  // text.
  return toLowerAscii(text).find(toLowerAscii(piece)) != std::string::npos;
}

// The lowest code from 1 to 65 that no zone device holds; 0 when every one is taken.
int16_t lowestFree(const std::array<int16_t, kLastCode + 1>& codes) {
  // The search starts at 1 because slot 0 holds this function's own result, not a device.
  for (int16_t code = 1; code <= kLastCode; ++code)
    if (codes[static_cast<size_t>(code)] == 0) return code;
  return 0;
}

}  // namespace

// Rebuilds availableZones_ and deviceTypes_ from scratch out of the host's whole device list;
// refillCameraDeviceTypes, addZone and RebuildAvailableList all read what it leaves.
void frmOptions::GetDevices() {
  stopAndReport(*this, "GetDevices()", [&] {
    availableZones_ = std::make_unique<ZoneList>();
    deviceTypes_.clear();
    const std::string identifier = plugin_.motionSensorDeviceType();
    // Both collections stay empty here; the dialog moves to tab 2 and nothing is read from the
    // host.
    if (identifier.empty()) {
      form_->MsgBox("Motion detector identifier not defined");
      c("SSTab1").setTab(2);
      return;
    }
    // For example, "\"Motion Sensor\";PIR" gives the pieces Motion Sensor and PIR once the quotes
    // are erased below.
    std::vector<std::string> pieces = splitAt(identifier, ';');
    for (auto& piece : pieces)
      std::erase(piece, '"');

    // Host devices are numbered from 1 to DeviceCount.
    const int32_t count = hs("DeviceCount").toLong();
    for (int32_t i = 1; i <= count; ++i) {
      ObjectRef device = hs("GetDevice", {i}).toObject();
      const std::string type = getProperty(device, "dev_type_string").toText();
      bool sensor = false;
      for (const auto& piece : pieces) {
        if (containsIgnoringCase(type, piece)) {
          sensor = true;
          break;
        }
      }
      const std::string name = getProperty(device, "name").toText();
      if (sensor) {
        auto zone = std::make_shared<SecDevConfig>();
        zone->devUnit = 0;
        zone->devName = name;
        zone->devLocation = getProperty(device, "location").toText();
        // This location-and-name key, e.g. "Hall PIR", is what both the later pass and addZone use
        // to find the record.
        zone->devLocName = zone->devLocation + " " + zone->devName;
        zone->devCamera = "";
        zone->devNonStandard = false;
        const std::string key = zone->devLocName;
        if (!availableZones_) raiseError(kErrObjectNotSet);
        availableZones_->add(zone, key);
        writelog("Found MS " + key, kLogDebug);
      }
      // Every device counts here, sensor or not: each type is listed once, in the order first
      // seen, with the name of the first device that carries it.
      const bool known = std::any_of(deviceTypes_.begin(), deviceTypes_.end(),
                                     [&](const auto& entry) { return entry.first == type; });
      if (!known) deviceTypes_.emplace_back(type, name);
    }

    // Sensors that are zones already are not offered; a failing look-up is passed over.
    std::vector<std::shared_ptr<SecDevConfig>> active;
    for (const auto& [key, zone] : zones())
      active.push_back(zone);
    PassOver pass;
    for (const auto& zone : active) {
      pass([&] {
        writelog("Looking for device: " + zone->devLocName, kLogDebug);
        // A zone keeps the devLocName of its sensor, so this drops exactly the sensors already
        // chosen.
        if (availableZones_ && availableZones_->contains(zone->devLocName)) {
          availableZones_->remove(zone->devLocName);
          writelog("Removed " + zone->devLocName + " Count " +
                       std::to_string(availableZones_ ? availableZones_->count() : 0),
                   kLogDebug);
        }
      });
    }
    writelog("Devices Found " + std::to_string(availableZones_ ? availableZones_->count() : 0),
             kLogDebug);
  });
}

void frmOptions::RebuildAvailableList() {
  stopAndReport(*this, "RebuildAvailableList()", [&] {
    ui::Control& list = c("lstAvailable");
    list.clear();
    if (!availableZones_) raiseError(kErrObjectNotSet);
    // The list rows follow the collection's order, which addZone relies on to turn a row into a
    // record.
    for (const auto& [key, zone] : *availableZones_)
      list.addItem(zone->devLocName);
  });
}

void frmOptions::RebuildActiveList() {
  stopAndReport(*this, "RebuildActiveList()", [&] {
    ui::Control& list = c("lstActive");
    list.clear();
    // The rows show devName in zones() order, which removeZone relies on in the same way.
    for (const auto& [key, zone] : zones())
      list.addItem(zone->devName);
  });
}

void frmOptions::RebuildZoneLists() {
  RebuildActiveList();
  RebuildAvailableList();
}

// Not wrapped in stopAndReport, so any error raised here reaches the caller.
void frmOptions::addZone() {
  const int32_t selected = c("lstAvailable").listIndex();
  if (selected < 0) return;
  if (!availableZones_) raiseError(kErrObjectNotSet);
  // The list row is counted from 0 and the collection from 1, hence the + 1.
  std::shared_ptr<SecDevConfig> zone = availableZones_->at(static_cast<size_t>(selected) + 1);
  // For example, location "Hall" and name "PIR" make "Hall PIR Alarm", while devLocName stays
  // "Hall PIR".
  zone->devName = zone->devLocation + " " + zone->devName + " Alarm";
  // A zone of that name already active: the collection refuses it (457), and the record stays
  // offered under its new name.
  zones().add(zone, zone->devName);
  // Removed under its unchanged devLocName key, not under the new devName.
  availableZones_->remove(zone->devLocName);
  writelog("Selected index is " + std::to_string(selected), kLogDebug);
  RebuildActiveList();
  RebuildAvailableList();
}

void frmOptions::removeZone() {
  const int32_t selected = c("lstActive").listIndex();
  if (selected < 0) return;
  std::shared_ptr<SecDevConfig> zone = zones().at(static_cast<size_t>(selected) + 1);
  writelog("Device to remove " + zone->devName, kLogDebug);
  zones().remove(zone->devName);
  // Rebuilding from the host puts the removed zone's sensor back among the available ones.
  GetDevices();
  RebuildActiveList();
  RebuildAvailableList();
}

// Brings the host's zone devices in line with zones() in two passes: first it deletes strays and
// records the codes in use, then it creates the missing devices.
void frmOptions::AddDevices() {
  stopAndReport(*this, "AddDevices()", [&] {
    std::array<int16_t, kLastCode + 1> codes{};
    // First pass: stale zone devices go, and the codes in use are learnt. A deletion starts
    // the pass again from the first device.
    for (bool deleted = true; deleted;) {
      deleted = false;
      codes.fill(0);
      // The count is read again on each restart, since a deletion changes it.
      const int32_t count = hs("DeviceCount").toLong();
      for (int32_t i = 1; i <= count; ++i) {
        ObjectRef device = hs("GetDevice", {i}).toObject();
        if (getProperty(device, "dev_type_string").toText() != kSecurityControl ||
            getProperty(device, "interface").toText() != kProductName) {
          continue;
        }
        const std::string name = getProperty(device, "name").toText();
        writelog("Checking for Active Zone Device " + name, kLogDebug);
        const int16_t code = getProperty(device, "dc").toInteger();
        // A code outside 0 to 65 would fall outside codes, so it ends the whole run, which is
        // reported by stopAndReport.
        if (code < 0 || code > kLastCode) raiseError(kErrSubscript);
        codes[static_cast<size_t>(code)] = code;
        if (!zones().contains(name)) {
          writelog("Removing Device " + name + " device code " + std::to_string(code), kLogDebug);
          hs("DeleteDevice", {getProperty(device, "ref")});
          deleted = true;
          break;
        }
        // The zone takes on the code of the device that already exists for it.
        zones().item(name)->devUnit = code;
      }
    }
    // For example, with codes 1, 2 and 4 in use, slot 0 becomes 3.
    codes[0] = lowestFree(codes);

    // Second pass: each zone without a device gets one, with the lowest free code.
    std::vector<std::shared_ptr<SecDevConfig>> active;
    for (const auto& [key, zone] : zones())
      active.push_back(zone);
    for (const auto& zone : active) {
      const std::string zoneName(trimBlanks(zone->devName));
      writelog("Checking HS for Active Zone Device " + zoneName, kLogDebug);
      writelog("HS device count is " + hs("DeviceCount").toText(), kLogDebug);
      const std::string found =
          hs("GetDeviceCode", {std::string(kProductName) + " " + zoneName}).toText();
      writelog("HS device code is " + found, kLogDebug);
      // A non-empty code means the host already has this zone's device, found under the product
      // name plus the trimmed zone name.
      if (!found.empty()) continue;
      if (codes[0] == 0) {
        // Every code from 1 to 65 is taken: a device without a code of its own would answer
        // to another zone's commands.
        writelog(
            "No free device code for the Active Zone Device " + zoneName + " - it is not added",
            kLogError);
        continue;
      }
      writelog("Adding Active Zone Device to HS " + zoneName, kLogDebug);
      const Variant number = hs("NewDevice", {zoneName});
      ObjectRef device = hs("GetDevice", {number}).toObject();
      const int16_t code = codes[0];
      putProperty(device, "location", kProductName);
      putProperty(device, "hc", plugin_.houseCode());
      putProperty(device, "dc", std::to_string(code));
      // Marked as used before slot 0 is recomputed at the end of the loop, so the next zone gets a
      // different code.
      codes[static_cast<size_t>(code)] = code;
      putProperty(device, "iotype", int32_t{4});
      putProperty(device, "interface", kProductName);
      putProperty(device, "Status", int32_t{17});
      putProperty(device, "misc", int32_t{0});
      const std::string key =
          getProperty(device, "hc").toText() + getProperty(device, "dc").toText();
      hs("SetDeviceString", {key, ""});
      hs("DeviceValuesAdd", {key, "", false});
      hs("DeviceValuesAdd", {key, plugin_.deviceValues(), true});
      // Set last, and it is the type the first pass matches on its next run.
      putProperty(device, "dev_type_string", kSecurityControl);
      writelog("Added Active Zone Device " + zoneName + " device code " + std::to_string(code),
               kLogDebug);
      codes[0] = lowestFree(codes);
    }
  });
}

}  // namespace sw
