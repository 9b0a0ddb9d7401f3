// What the settings file cannot hold, refused where it is typed: a "~" in a capture folder or
// capture name (it separates a camera's settings), a capture name that would lead out of its
// folder, a count of images outside 1 to 100, and at OK every entry that would not read back as
// written ("=" in a zone's or camera's name, a line break, a name read as a header). Refused
// with a message, before anything is changed.
#include "common/conversions.h"
#include "common/images_per_set.h"
#include "common/picture_name.h"
#include "common/profile_file.h"
#include "plugin/settings_dialog/frm_options.h"

namespace sw {
namespace {

constexpr char kFieldSeparator = '~';  // between the fields of a zone's and a camera's entry
constexpr char kKeySeparator = '=';    // a zone's value is read up to its next "="

bool holds(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

std::string inQuotes(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

std::string frmOptions::captureSettingsFault(const std::string& folder, const std::string& name) {
  if (holds(folder, kFieldSeparator))
    return "The capture folder " + inQuotes(folder) +
           " cannot hold \"~\": the settings file separates a camera's settings with it";
  if (holds(name, kFieldSeparator))
    return "The capture file name " + inQuotes(name) +
           " cannot hold \"~\": the settings file separates a camera's settings with it";
  if (const std::string fault = captureNameFault(name); !fault.empty())
    return "The capture file name " + inQuotes(name) + " cannot be used: " + fault;
  if (!fitsOneEntry("CameraSettings", "camera", folder + name))
    return "The capture folder and file name cannot hold a line break or character 0";
  return {};
}

std::vector<std::string> frmOptions::unstorableSettings() {
  std::vector<std::string> faults;
  const double images = roundHalfEven(val(c("txtNumberOfImagesToTake").text()));
  if (!imageCountInRange(images))
    faults.push_back("# of Images to Take must be a number from " +
                     std::to_string(kFewestImagesPerSet) + " to " +
                     std::to_string(kMostImagesPerSet));
  // The texts written as typed, and the module's identifiers.
  const std::pair<const char*, std::string> texts[] = {
      {"# of Images to Take", c("txtNumberOfImagesToTake").text()},
      {"Ms Between Images", c("txtMsBetweenImages").text()},
      {"JPG Quality %", c("txtJPGQuality").text()},
      {"Pre Capture Name", c("txtPreCaptureName").text()},
      {"Post Capture Name", c("txtPostCaptureName").text()},
      {"Image Width", c("txtWidth").text()},
      {"Image Height", c("txtHeight").text()},
      {"MS Identifier", plugin_.motionSensorDeviceType()},
      {"Camera Device Type", plugin_.cameraDeviceType()},
  };
  for (const auto& [label, text] : texts) {
    if (!fitsOneEntry("Settings", "key", text))
      faults.push_back(std::string(label) + " cannot hold a line break or character 0");
  }

  for (const auto& [key, zone] : zones()) {
    const std::string value = zone->devName + "~" + zone->devCamera + "~False";
    if (!fitsOneEntry("ZoneCameraAssmts", zone->devLocName, value))
      faults.push_back("The motion sensor " + inQuotes(zone->devLocName) +
                       " has a name the settings file cannot hold as a key");
    for (const std::string* name : {&zone->devName, &zone->devCamera}) {
      if (holds(*name, kFieldSeparator) || holds(*name, kKeySeparator))
        faults.push_back("The name " + inQuotes(*name) + " of zone " + inQuotes(zone->devName) +
                         " cannot hold \"~\" or \"=\" in the settings file");
    }
  }
  const auto& table = plugin_.cameraTable();
  for (int32_t i = 0; i <= plugin_.cameraCount() && static_cast<size_t>(i) < table.size(); ++i) {
    const CameraRow& row = table[static_cast<size_t>(i)];
    if (!fitsOneEntry("CameraSettings", row[2], ""))
      faults.push_back("The camera " + inQuotes(row[2]) +
                       " has a name the settings file cannot hold as a key");
    if (const std::string fault = captureSettingsFault(row[12], row[13]); !fault.empty())
      faults.push_back("Camera " + inQuotes(row[2]) + ": " + fault);
  }
  return faults;
}

bool frmOptions::refuseUnstorable(const std::vector<std::string>& faults) {
  if (faults.empty()) return false;
  std::string text = "These settings cannot be stored, nothing was saved: ";
  for (size_t i = 0; i < faults.size(); ++i)
    text += (i ? "; " : "") + faults[i];
  text += ". Correct them (a device's name in the host), then press OK again.";
  writelog(text, kLogWarning);
  form_->MsgBox(text);
  return true;
}

}  // namespace sw
