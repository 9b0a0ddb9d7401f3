// The settings file: direct reads and writes at its full path, and the load of the general
// settings into the shared state.
#include "common/conversions.h"
#include "common/error_styles.h"
#include "common/images_per_set.h"
#include "common/profile_file.h"
#include "plugin/hspi.h"

namespace sw {

std::string hspi::GetHSPISetting(const std::string& section, const std::string& key,
                                 const std::string& fallback) {
  PassOver pass;
  std::string value;
  pass([&] { writelog("Entered GetHSPISetting() function.", kLogDebug); });
  pass([&] {
    // Read whole, whatever its length: a camera record with a long capture folder, a script's
    // path. Cut short, a record would lose its last fields and a path would name another file.
    std::string read = ProfileFile(iniPath_).read(section, key, fallback);
    if (size_t nul = read.find('\0'); nul != std::string::npos) read.resize(nul);
    value = std::string(trimBlanks(read));
  });
  pass([&] { writelog("GetHSPISetting() function returned: '" + value + "'", kLogDebug); });
  return value;
}

void hspi::SaveHSPISetting(const std::string& section, const std::string& key,
                           const std::string& value) {
  PassOver pass;
  pass([&] { writelog("Entered SaveHSPISetting() function.", kLogDebug); });
  pass([&] {
    // Raises 5 for an entry that would break its line and so write other sections and keys.
    ProfileFile(iniPath_).write(section, key, value);
  });
  pass([&] { writelog("SaveHSPISetting() function wrote: " + value, kLogDebug); });
}

void hspi::SaveHSPISettings(const std::vector<SettingEntry>& entries) {
  PassOver pass;
  pass([&] { writelog("Entered SaveHSPISetting() function.", kLogDebug); });
  ProfileFile(iniPath_).update([&](ProfileDocument& doc) {
    for (const SettingEntry& e : entries)
      doc.set(e.section, e.key, e.value);  // raises 5 before anything is written
  });
  for (const SettingEntry& e : entries)
    pass([&] { writelog("SaveHSPISetting() function wrote: " + e.value, kLogDebug); });
}

void hspi::GetIniFileSettings() {
  stopAndReport(log_, "GetIniFileSettings()", [&] {
    auto hostSetting = [&](const char* key, const char* fallback) {
      return hs("GetIniSetting", {"Settings", key, fallback, gb_.gsIniFile()}).toText();
    };
    // The numeric value of a setting, stored by the property rounded to its type.
    auto number = [&](const char* key, const char* fallback) {
      return Variant(val(hostSetting(key, fallback)));
    };
    auto directNumber = [&](const char* key, const char* fallback) {
      return Variant(val(GetHSPISetting("Settings", key, fallback)));
    };

    failSafeSeconds_ = number("StatusFailSafe", "60").toInteger();
    putProperty(state_, "gnNameLoc", number("NameLoc", "0"));
    putProperty(state_, "gnDateLoc", number("DateLoc", "2"));
    putProperty(state_, "gnTimeLoc", number("TimeLoc", "8"));
    gb_.gsTextColor(hostSetting("TextColor", "blue"));
    gb_.gsBGColor(hostSetting("BGColor", "white"));
    putProperty(state_, "gnTextOpacity", number("TextOpacity", "50"));
    // These two are stored as read: the property converts the text itself.
    putProperty(state_, "gnBGOpacity", Variant(hostSetting("BGOpacity", "30")));
    putProperty(state_, "gnFontSize", Variant(hostSetting("FontSize", "10")));
    {
      // A set takes 1 to 100 images, whatever the file says (0 has always meant one).
      const double stored = val(hostSetting("NumberOfImagesToTake", "1"));
      const int16_t count = boundedImageCount(stored);
      if (stored != 0 && count != roundHalfEven(stored)) {
        writelog("NumberOfImagesToTake " + numberText(stored) + " is outside 1 to 100 - " +
                     std::to_string(count) + " images are taken",
                 kLogWarning);
      }
      gb_.gnNumberOfImagesToTake(count);
    }
    putProperty(state_, "gnMsBetweenImages", number("MsBetweenImages", "1000"));
    putProperty(state_, "gnJPGQuality", number("JPGQuality", "80"));

    cameraDeviceType_ = GetHSPISetting("Settings", "CameraDeviceType", "");
    msDeviceType_ = GetHSPISetting("Settings", "MSDevType", "");
    gb_.gsPreCaptureName(GetHSPISetting("Settings", "PreCaptureName", ""));
    gb_.gsPreCaptureType(GetHSPISetting("Settings", "PreCaptureType", ""));
    gb_.gsPostCaptureName(GetHSPISetting("Settings", "PostCaptureName", ""));
    gb_.gsPostCaptureType(GetHSPISetting("Settings", "PostCaptureType", ""));
    putProperty(state_, "gnWidth", directNumber("Width", "640"));
    putProperty(state_, "gnHeight", directNumber("Height", "480"));
    putProperty(state_, "gnCapUtilResetCount", directNumber("CapUtilResetCount", "20"));
    putProperty(state_, "gnImageUtilResetCount", directNumber("ImageUtilResetCount", "50"));
    putProperty(state_, "gnDelayAfterConnect", directNumber("DelayAfterConnect", "300"));

    // The current camera's settings until a camera row replaces them.
    gb_.gnVideoFormat(1);
    gb_.gnTunerFormat(8);
    gb_.gnVideoSource(1);
    gb_.gnChannel(4);
    gb_.glFineTune(0);
    gb_.gnBrightness(160);
    gb_.gnContrast(110);
    gb_.gnSaturation(128);
    gb_.gnHue(128);
    gb_.gsCaptureFileName("Frame");
    gb_.gsCaptureDirectory(hs("GetAppPath").toText() + "/html/Capture/");
    gb_.gnNumberOfImagesToKeep(500);
    gb_.gnDelay(1000);
  });
}

}  // namespace sw
