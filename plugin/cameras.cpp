// The zone list and the camera table, loaded from the settings file and the host's devices.
#include "common/conversions.h"
#include "common/error_styles.h"
#include "common/picture_name.h"
#include "plugin/hspi.h"

namespace sw {
namespace {

// Empty pieces are kept: n separators give n+1 pieces, so "a~~b" gives "a", "", "b" and empty text
// gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    // When no separator is left, substr with npos takes the rest of the text.
    pieces.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

// "True" or "False" in any letter case; anything else cannot be converted.
bool strictBoolean(std::string_view text) {
  if (equalsIgnoreCase(text, "True")) return true;
  if (equalsIgnoreCase(text, "False")) return false;
  raiseError(kErrTypeMismatch);
}

// The numeric value of a trimmed field, for a property that rounds it to its type.
Variant fieldNumber(const std::string& field) {
  // Leading and trailing blanks are dropped before conversion, so " 5" gives 5.
  return Variant(val(trimBlanks(field)));
}

// Row 0's name, and so also the key its own record is read under in CameraSettings.
constexpr const char* kDefaultCameraName = "Default Camera Settings";
// The last fallback capture name, used for row 0 itself and when row 0's own name is refused.
constexpr const char* kDefaultCaptureName = "Frame";

// The name a camera falls back on: the default camera's, unless that one is refused too.
std::string defaultCaptureName(const std::string& defaults) {
  return captureNameFault(defaults).empty() ? defaults : std::string(kDefaultCaptureName);
}

}  // namespace

void hspi::GetZoneAssignments() {
  // Each load takes a new number. A load started inside one of this load's host calls changes
  // zoneLoads_, which the older load then sees.
  const uint32_t load = ++zoneLoads_;
  stopAndReport(log_, "GetZoneAssignments()", [&] {
    // Every host call and log line lets other calls run before it returns: a ShutdownIO may
    // release the list meanwhile, or another load take over. The list is reached again after
    // each such call; false when a newer load has taken over.
    auto stillLoading = [&] {
      if (zoneLoads_ != load) return false;
      // ShutdownIO released the list meanwhile: the error ends this load and is reported by
      // stopAndReport.
      if (!zones_) raiseError(kErrObjectNotSet);
      return true;
    };
    // The section arrives as one text in which the entries are separated by NUL characters.
    const std::string text = hs("GetINISection", {"ZoneCameraAssmts", gb_.gsIniFile()}).toText();
    writelog("Entered GetZoneAssignments " + text, kLogDebug);
    if (text.empty()) {
      // The empty list is installed only if no newer load has taken over during the call and the
      // log line above.
      if (zoneLoads_ == load) zones_ = std::make_unique<ZoneList>();
      return;
    }
    if (!stillLoading()) return;
    // Each entry reads "sensor=alarm~camera~flag"; the camera and the flag may be left out.
    for (const std::string& piece : split(text, '\0')) {
      auto zone = std::make_shared<SecDevConfig>();
      zone->devCamera = "";
      zone->devUnit = 0;
      writelog("Retreived value pair " + piece, kLogDebug);
      std::vector<std::string> pair = split(piece, '=');
      // An entry with no "=" raises a subscript error, which ends the load with the zones already
      // added.
      if (pair.size() < 2) raiseError(kErrSubscript);
      zone->devLocName = pair[0];
      // Only the text between the first and second "=" is used; anything after a second "=" is
      // dropped.
      std::vector<std::string> fields = split(pair[1], '~');
      // The split always gives at least one piece, so the alarm name is always there, even if
      // empty.
      zone->devName = fields[0];
      writelog("    MS name is " + zone->devLocName, kLogDebug);
      writelog("    Alarm name is " + zone->devName, kLogDebug);
      if (fields.size() > 1) {
        zone->devCamera = fields[1];
        zone->devNonStandard = false;
        // Any text other than True or False raises a type mismatch and ends the load.
        if (fields.size() > 2) zone->devNonStandard = strictBoolean(fields[2]);
      }
      writelog("    Camera name is " + zone->devCamera, kLogDebug);
      writelog("    Camera PS is Non Standard X10 type" + booleanText(zone->devNonStandard),
               kLogDebug);
      // The alarm's device is looked up under the product name, a blank and the alarm name.
      const std::string code =
          hs("GetDeviceCode", {std::string(kProductName) + " " + zone->devName}).toText();
      writelog("    Device code is " + code, kLogDebug);
      zone->devUnit = toInteger(
          val(code.empty() ? std::string_view() : std::string_view(code).substr(code.size() - 1)));
      writelog("    HS device code is " + std::to_string(zone->devUnit), kLogDebug);
      // The key is copied before the zone is moved into the list.
      const std::string key = zone->devName;
      if (!stillLoading()) return;
      // Keyed by alarm name; a key already present raises an error that ends the load with the
      // zones added so far.
      zones_->add(std::move(zone), key);
    }
    // The check runs on every pass because each log line can release the list or start another
    // load; the count is also read again each time.
    for (size_t i = 1; stillLoading() && i <= zones_->count(); ++i) {
      const std::shared_ptr<SecDevConfig> zone = zones_->at(i);
      writelog("REVIEW - Active Zone " + zone->devName, kLogDebug);
    }
  });
}

// Fills fields 6-18 with the settings now in shared state. Used for row 0 when the table is built,
// and for any row with no record or a damaged one.
void hspi::fieldsFromSharedState(CameraRow& row) {
  row[6] = std::to_string(gb_.gnVideoSource());
  row[7] = std::to_string(gb_.gnChannel());
  row[8] = std::to_string(gb_.gnBrightness());
  row[9] = std::to_string(gb_.gnContrast());
  row[10] = std::to_string(gb_.gnSaturation());
  row[11] = std::to_string(gb_.gnHue());
  row[12] = gb_.gsCaptureDirectory();
  row[13] = gb_.gsCaptureFileName();
  row[14] = std::to_string(gb_.gnDelay());
  row[15] = std::to_string(gb_.gnNumberOfImagesToKeep());
  row[16] = std::to_string(gb_.gnVideoFormat());
  row[17] = std::to_string(gb_.gnTunerFormat());
  row[18] = std::to_string(gb_.glFineTune());
}

// Returns a copy, so a table rebuilt during a later host call cannot leave the caller holding a
// stale reference; row 0 is allowed.
CameraRow hspi::cameraRow(int32_t row) const {
  if (row < 0 || static_cast<size_t>(row) >= cameras_.size()) raiseError(kErrSubscript);
  return cameras_[static_cast<size_t>(row)];
}

// The reference is good only until cameras_ is resized or reassigned, so it must be used before
// the next host call.
CameraRow& hspi::cameraRowAt(int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= cameras_.size()) raiseError(kErrSubscript);
  return cameras_[static_cast<size_t>(row)];
}

// Keeps the given row if it still holds the named camera. Otherwise it searches by name and gives
// -1 when the camera is gone, e.g. row 1 still gives 1 if "Cam A1" stayed first after a reload.
int32_t hspi::rowAgain(int32_t row, const std::string& name) {
  if (row >= 0 && static_cast<size_t>(row) < cameras_.size() &&
      cameras_[static_cast<size_t>(row)][2] == name) {
    return row;
  }
  return FindCamera(name);
}

void hspi::GetCameraInfo() {
  // As with the zone loads, a nested load gets a higher number, and this one notices that it has
  // been overtaken.
  const uint32_t load = ++cameraLoads_;
  stopAndReport(log_, "GetCameraInfo()", [&] {
    // The host calls and log lines below let other calls run, among them another load of the
    // table (the settings dialog's): rows are filled as copies and stored after the calls,
    // and a load that has been overtaken stops and leaves the newer table.
    auto superseded = [&] { return cameraLoads_ != load; };
    // The table is built only when the count is 0. Otherwise the rows stay as they are and only
    // the records below are read again.
    if (cameraCount_ == 0) {
      // Two rows: the defaults and a spare. During the build cameraCount_ is always one past the
      // last camera, so with two cameras it runs 1, 2, 3 and ends at 2.
      cameras_.assign(2, CameraRow{});
      CameraRow& defaults = cameras_[0];
      defaults[2] = kDefaultCameraName;
      defaults[5] = "False";
      fieldsFromSharedState(defaults);
      cameraCount_ = 1;
      writelog("Added Default Camera Settings", kLogInfo);

      const int32_t count = hs("DeviceCount").toLong();
      for (int32_t i = 1; i <= count; ++i) {
        ObjectRef device = hs("GetDevice", {i}).toObject();
        // Only devices whose type string equals the configured camera type become rows.
        if (getProperty(device, "dev_type_string").toText() != cameraDeviceType_) continue;
        if (superseded()) return;
        // Makes room for the slot at index cameraCount_, which the finished row is stored into.
        cameras_.resize(static_cast<size_t>(cameraCount_) + 1);
        CameraRow row;
        row[0] = getProperty(device, "hc").toText();
        row[1] = getProperty(device, "dc").toText();
        const std::string deviceName = getProperty(device, "name").toText();
        // The camera's table name is its location, a blank and its name, e.g. "Yard Porch".
        row[2] = getProperty(device, "location").toText() + " " + deviceName;
        row[4] = hs("DeviceString", {row[0] + row[1]}).toText();
        row[3] = hs("DeviceStatus", {row[0] + row[1]}).toText();
        row[5] = "False";
        if (superseded()) return;
        if (!zones_) raiseError(kErrObjectNotSet);
        // Every zone that names this camera sets the flag, so the last such zone in the list's
        // order decides it.
        for (const auto& [key, zone] : *zones_) {
          if (zone->devCamera == row[2]) row[5] = booleanText(zone->devNonStandard);
        }
        // Stored only after all the host calls for this device, and only after checking whether
        // the load was overtaken.
        cameraRowAt(cameraCount_) = std::move(row);
        writelog("Added " + deviceName + " Camera", kLogDebug);
        if (superseded()) return;
        cameraCount_ = toInteger(cameraCount_ + 1.0);
      }
      if (superseded()) return;
      // Drops the spare slot from the count.
      cameraCount_ = static_cast<int16_t>(cameraCount_ - 1);
    }
    // Without cameras the load ends here: no records are read and the shared state is left as it
    // was.
    if (cameraCount_ < 1) return;

    // Row 0 is read first, under the defaults' name, so its final capture name is stored before
    // any camera falls back on it.
    for (int32_t i = 0; i <= cameraCount_; ++i) {
      if (superseded()) return;
      CameraRow row = cameraRow(i);
      // The extra host calls for the device's value and string are made only at message level 0.
      if (gb_.gnMsgLevel() == 0) {
        writelog("Camera Found " + cameraDeviceType_ + ": " + row[2] + " " + row[0] + row[1] +
                     "  Device Status:" + row[3] +
                     "  Device Value:" + hs("DeviceValue", {row[0] + row[1]}).toText() +
                     "  Device String:" + hs("DeviceString", {row[0] + row[1]}).toText(),
                 kLogDebug);
      }
      // An empty value stands for a missing record.
      const std::string value = GetHSPISetting("CameraSettings", row[2], "");
      std::vector<std::string> fields = split(value, '~');
      if (value.empty()) {
        // Shared state is updated only after this loop, so a camera without a record gets the
        // settings held before the load, not row 0's new record.
        fieldsFromSharedState(row);
      } else if (fields.size() == 13) {
        for (size_t f = 0; f < 13; ++f)
          row[6 + f] = fields[f];
        // Adds a missing trailing separator, e.g. "/srv/porch" becomes "/srv/porch/"; an empty
        // folder stays empty.
        row[12] = captureFolderWithSeparator(row[12]);
        if (const std::string fault = captureNameFault(row[13]); !fault.empty()) {
          // Row 0 falls back to "Frame". Any other row takes row 0's stored name if that name is
          // accepted itself, otherwise "Frame".
          const std::string fallback =
              i == 0 ? std::string(kDefaultCaptureName) : defaultCaptureName(cameraRow(0)[13]);
          writelog("Camera " + row[2] + " capture name '" + row[13] + "' refused: " + fault +
                       " - the default name '" + fallback + "' is used",
                   kLogError);
          row[13] = fallback;
        }
      } else {
        writelog("Camera " + row[2] +
                     " ini file settings corrupt - set to default - Please reset WinTV settings "
                     "for this camera",
                 kLogError);
        fieldsFromSharedState(row);
      }
      if (superseded()) return;
      // Only fields 6 and above are written, so the house code, unit, name, status, string and
      // supply flag set by a concurrent build stay.
      CameraRow& stored = cameraRowAt(i);
      for (size_t f = 6; f < row.size(); ++f)
        stored[f] = std::move(row[f]);
    }

    // After the loop, row 0's settings become the current ones in shared state.
    const CameraRow defaults = cameraRow(0);
    putProperty(state_, "gnVideoSource", fieldNumber(defaults[6]));
    putProperty(state_, "gnChannel", fieldNumber(defaults[7]));
    putProperty(state_, "gnBrightness", fieldNumber(defaults[8]));
    putProperty(state_, "gnContrast", fieldNumber(defaults[9]));
    putProperty(state_, "gnSaturation", fieldNumber(defaults[10]));
    putProperty(state_, "gnHue", fieldNumber(defaults[11]));
    gb_.gsCaptureDirectory(defaults[12]);
    gb_.gsCaptureFileName(defaults[13]);
    putProperty(state_, "gnDelay", fieldNumber(defaults[14]));
    putProperty(state_, "gnNumberOfImagesToKeep", fieldNumber(defaults[15]));
    putProperty(state_, "gnVideoFormat", fieldNumber(defaults[16]));
    putProperty(state_, "gnTunerFormat", fieldNumber(defaults[17]));
    putProperty(state_, "glFineTune", fieldNumber(defaults[18]));
  });
}

int16_t hspi::FindCamera(const std::string& name) {
  if (cameraCount_ < 1) return -1;
  // Searches rows 1 to the count with an exact, case-sensitive match; row 0 is never a match.
  for (int16_t i = 1; i <= cameraCount_; ++i) {
    // The size check keeps a count larger than the table from reading past its end.
    if (static_cast<size_t>(i) < cameras_.size() && cameras_[static_cast<size_t>(i)][2] == name) {
      return i;
    }
  }
  return -1;
}

void hspi::LoadCameraSettings(int32_t row) {
  // Row 0 loads the defaults; any row outside the table raises a subscript error before shared
  // state is touched.
  if (row < 0 || static_cast<size_t>(row) >= cameras_.size()) raiseError(kErrSubscript);
  const CameraRow& r = cameras_[static_cast<size_t>(row)];
  putProperty(state_, "gnVideoFormat", fieldNumber(r[16]));
  putProperty(state_, "gnTunerFormat", fieldNumber(r[17]));
  putProperty(state_, "gnVideoSource", fieldNumber(r[6]));
  putProperty(state_, "gnChannel", fieldNumber(r[7]));
  putProperty(state_, "glFineTune", fieldNumber(r[18]));
  putProperty(state_, "gnBrightness", fieldNumber(r[8]));
  putProperty(state_, "gnContrast", fieldNumber(r[9]));
  putProperty(state_, "gnSaturation", fieldNumber(r[10]));
  putProperty(state_, "gnHue", fieldNumber(r[11]));
  gb_.gsCaptureDirectory(r[12]);
  gb_.gsCaptureFileName(r[13]);
  putProperty(state_, "gnDelay", fieldNumber(r[14]));
  putProperty(state_, "gnNumberOfImagesToKeep", fieldNumber(r[15]));
}

}  // namespace sw
