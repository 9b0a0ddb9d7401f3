// The "General" page: the options save (the first step of OK), the motion-sensor identifier and
// the camera device type, which act as soon as their controls lose the focus, and SelectColor.
#include "common/conversions.h"
#include "plugin/settings_dialog/frm_options.h"

namespace sw {
namespace {

constexpr const char* kColours[] = {
    "black", "white",   "red",       "green",    "blue",       "yellow",      "magenta", "cyan",
    "gray",  "darkred", "darkgreen", "darkblue", "lightbrown", "darkmagenta", "darkcyan"};

}  // namespace

void frmOptions::saveOptions() {
  // Every value is taken first: one that does not fit its setting (6 "Overflow") stops the
  // save before anything is stored. A list without a selection (a stored value that is none
  // of its entries, such as the colour "Gray" written by hand) keeps the stored value.
  const auto selectedValue = [&](const char* list, int32_t stored) {
    ui::Control& l = c(list);
    return l.listIndex() < 0 ? stored : l.itemData(l.listIndex());
  };
  const auto selectedText = [&](const char* list, const std::string& stored) {
    ui::Control& l = c(list);
    return l.listIndex() < 0 ? stored : l.item(l.listIndex()).text;
  };
  const auto integer = [&](const char* box) { return toInteger(val(c(box).text())); };
  const auto longInteger = [&](const char* box) { return toLong(val(c(box).text())); };
  const auto typed = [&](const char* box) { return c(box).text(); };

  const int32_t msgLevel = selectedValue("cbMsgLevel", gb().gnMsgLevel());
  const int16_t failSafe = integer("txtFailSafe");
  const int16_t capUtilResetCount = integer("txtCapUtilResetCount");
  const int16_t imageUtilResetCount = integer("txtImageUtilResetCount");
  const int16_t fontSize = integer("txtFontSize");
  const int16_t delayAfterConnect = std::max<int16_t>(integer("txtDelayAfterConnect"), 100);
  const auto nameLoc = static_cast<int16_t>(selectedValue("cbNameLoc", gb().gnNameLoc()));
  const auto dateLoc = static_cast<int16_t>(selectedValue("cbDateLoc", gb().gnDateLoc()));
  const auto timeLoc = static_cast<int16_t>(selectedValue("cbTimeLoc", gb().gnTimeLoc()));
  const std::string textColor = selectedText("cbTextColor", gb().gsTextColor());
  const std::string bgColor = selectedText("cbBGColor", gb().gsBGColor());
  const int16_t textOpacity = integer("txtTextOpacity");
  const int16_t bgOpacity = integer("txtBGOpacity");
  ui::Control& formats = c("cbVideoFormat");
  const int32_t width = longInteger("txtWidth");
  const int32_t height = longInteger("txtHeight");
  const int16_t imagesToTake = integer("txtNumberOfImagesToTake");
  const int16_t msBetweenImages = integer("txtMsBetweenImages");
  const int16_t jpgQuality = integer("txtJPGQuality");
  const std::string preCaptureName = typed("txtPreCaptureName");
  const std::string postCaptureName = typed("txtPostCaptureName");
  // A name without a type is kept as it is, and only pointed out.
  const auto actionType = [&](const char* eventOption, const char* scriptOption) {
    std::string type;
    if (c(eventOption).value()) type = "E";
    if (c(scriptOption).value()) type = "S";
    return type;
  };
  const std::string preCaptureType = actionType("chkPreEvent", "chkPreScript");
  const std::string postCaptureType = actionType("chkPostEvent", "chkPostScript");
  const int32_t zoneCount = static_cast<int32_t>(zones().count());

  // Then the settings file, in one write: every key or, when it cannot be written, none.
  std::vector<hspi::SettingEntry> entries = {
      {"Options", "MsgLevel", std::to_string(msgLevel)},
      {"Settings", "StatusFailSafe", std::to_string(failSafe)},
      {"Settings", "CapUtilResetCount", std::to_string(capUtilResetCount)},
      {"Settings", "ImageUtilResetCount", std::to_string(imageUtilResetCount)},
      {"Settings", "DelayAfterConnect", std::to_string(delayAfterConnect)},
      {"Settings", "FontSize", std::to_string(fontSize)},
      {"Settings", "NameLoc", std::to_string(nameLoc)},
      {"Settings", "DateLoc", std::to_string(dateLoc)},
      {"Settings", "TimeLoc", std::to_string(timeLoc)},
      {"Settings", "TextColor", textColor},
      {"Settings", "BGColor", bgColor},
      {"Settings", "TextOpacity", std::to_string(textOpacity)},
      {"Settings", "BGOpacity", std::to_string(bgOpacity)},
      {"Settings", "CameraDeviceType", plugin_.cameraDeviceType()},
      {"Settings", "MSDevType", "\"" + plugin_.motionSensorDeviceType() + "\""},
      {"Settings", "DevCount", std::to_string(zoneCount)},
      {"Settings", "NumberOfImagesToTake", typed("txtNumberOfImagesToTake")},
      {"Settings", "MsBetweenImages", typed("txtMsBetweenImages")},
      {"Settings", "JPGQuality", typed("txtJPGQuality")},
      {"Settings", "PreCaptureName", preCaptureName},
      {"Settings", "PostCaptureName", postCaptureName},
  };
  // Whichever camera the WinTv Settings page shows; a format that is none of the list's is
  // left as it is in the file.
  if (formats.listIndex() >= 0) {
    entries.push_back(
        {"Settings", "VideoFormat", std::to_string(formats.itemData(formats.listIndex()))});
  }
  entries.push_back({"Settings", "Width", typed("txtWidth")});
  entries.push_back({"Settings", "Height", typed("txtHeight")});
  entries.push_back({"Settings", "PreCaptureType", preCaptureType});
  entries.push_back({"Settings", "PostCaptureType", postCaptureType});
  plugin_.SaveHSPISettings(entries);

  // And last the shared state and the plug-in's own settings, which cannot fail any more.
  gb().gnMsgLevel(msgLevel);
  plugin_.setFailSafeSeconds(failSafe);
  gb().gnCapUtilResetCount(capUtilResetCount);
  gb().gnImageUtilResetCount(imageUtilResetCount);
  gb().gnFontSize(fontSize);
  gb().gnDelayAfterConnect(delayAfterConnect);
  gb().gnNameLoc(nameLoc);
  gb().gnDateLoc(dateLoc);
  gb().gnTimeLoc(timeLoc);
  gb().gsTextColor(textColor);
  gb().gsBGColor(bgColor);
  gb().gnTextOpacity(textOpacity);
  gb().gnBGOpacity(bgOpacity);
  gb().gnWidth(width);
  gb().gnHeight(height);
  if (width != loadedWidth_ || height != loadedHeight_) gb().gbSizeForm(true);
  gb().gnNumberOfImagesToTake(imagesToTake);
  gb().gnMsBetweenImages(msBetweenImages);
  gb().gnJPGQuality(jpgQuality);
  gb().gsPreCaptureName(preCaptureName);
  gb().gsPostCaptureName(postCaptureName);
  gb().gsPreCaptureType(preCaptureType);
  if (preCaptureType.empty() && !preCaptureName.empty())
    form_->MsgBox("Pre Capture Name not idetified as script or event - it will be ignored");
  gb().gsPostCaptureType(postCaptureType);
  if (postCaptureType.empty() && !postCaptureName.empty())
    form_->MsgBox("Post Capture Name not idetified as script or event - it will be ignored");
}

void frmOptions::MSDevType_LostFocus() {
  stopAndReport(*this, "MSDevType_LostFocus()", [&] {
    plugin_.setMotionSensorDeviceType(c("txtMSDevType").text());
    plugin_.InitDevices();
    GetDevices();
    if (c("cbCameraDeviceType").listIndex() <= 0) refillCameraDeviceTypes();
  });
}

void frmOptions::refillCameraDeviceTypes() {
  ui::Control& list = c("cbCameraDeviceType");
  list.clear();
  for (const auto& [type, firstDevice] : deviceTypes_)
    list.addItem(type);
  list.setListIndex(-1);
  for (int32_t i = 0; i < list.listCount(); ++i) {
    if (list.item(i).text == plugin_.cameraDeviceType()) {
      list.setListIndex(i);
      break;
    }
  }
}

void frmOptions::cbCameraDeviceType_LostFocus() {
  // It has no error handling of its own: an error is reported under its name and the window
  // stays open.
  stopAndReport(*this, "cbCameraDeviceType_LostFocus()", [&] {
    plugin_.setCameraDeviceType(c("cbCameraDeviceType").selectedText());
    plugin_.setCameraCount(0);
    plugin_.cameraTable().clear();
    plugin_.GetCameraInfo();
    BuildCameraLists();
  });
}

void frmOptions::SelectColor(ui::Control& list, const std::string& name) {
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kColours)); ++i) {
    if (name == kColours[i]) {
      list.setListIndex(i);
      return;
    }
  }
}

}  // namespace sw
