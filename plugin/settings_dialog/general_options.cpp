// The "General" page: the options save (the first step of OK), the motion-sensor identifier and
// the camera device type, which act as soon as their controls lose the focus, and SelectColor.
#include "common/conversions.h"
#include "plugin/settings_dialog/frm_options.h"

namespace sw {
namespace {

constexpr const char* kColours[] = {
    "black", "white",   "red",       "green",    "blue",       "yellow",      "magenta", "cyan",
    "gray",  "darkred", "darkgreen", "darkblue", "lightbrown", "darkmagenta", "darkcyan"};

// The numeric value of a text, for a property that rounds it to its type (6 when it does not
// fit).
Variant numeric(const std::string& text) {
  return Variant(val(text));
}

}  // namespace

void frmOptions::saveOptions() {
  const ObjectRef& state = gb().object();
  const auto setting = [&](const char* key, const std::string& value) {
    plugin_.SaveHSPISetting("Settings", key, value);
  };
  const auto selectedValue = [&](const char* list) {
    ui::Control& l = c(list);
    return l.itemData(l.listIndex());
  };
  const auto selectedText = [&](const char* list) {
    ui::Control& l = c(list);
    return l.item(l.listIndex()).text;
  };

  gb().gnMsgLevel(selectedValue("cbMsgLevel"));
  plugin_.setFailSafeSeconds(numeric(c("txtFailSafe").text()).toInteger());
  putProperty(state, "gnCapUtilResetCount", numeric(c("txtCapUtilResetCount").text()));
  putProperty(state, "gnImageUtilResetCount", numeric(c("txtImageUtilResetCount").text()));
  putProperty(state, "gnFontSize", numeric(c("txtFontSize").text()));
  putProperty(state, "gnDelayAfterConnect", numeric(c("txtDelayAfterConnect").text()));
  if (gb().gnDelayAfterConnect() < 100) gb().gnDelayAfterConnect(100);

  plugin_.SaveHSPISetting("Options", "MsgLevel", std::to_string(gb().gnMsgLevel()));
  setting("StatusFailSafe", std::to_string(plugin_.failSafeSeconds()));
  setting("CapUtilResetCount", std::to_string(gb().gnCapUtilResetCount()));
  setting("ImageUtilResetCount", std::to_string(gb().gnImageUtilResetCount()));
  setting("DelayAfterConnect", std::to_string(gb().gnDelayAfterConnect()));
  setting("FontSize", std::to_string(gb().gnFontSize()));

  gb().gnNameLoc(static_cast<int16_t>(selectedValue("cbNameLoc")));
  gb().gnDateLoc(static_cast<int16_t>(selectedValue("cbDateLoc")));
  gb().gnTimeLoc(static_cast<int16_t>(selectedValue("cbTimeLoc")));
  setting("NameLoc", std::to_string(gb().gnNameLoc()));
  setting("DateLoc", std::to_string(gb().gnDateLoc()));
  setting("TimeLoc", std::to_string(gb().gnTimeLoc()));

  gb().gsTextColor(selectedText("cbTextColor"));
  gb().gsBGColor(selectedText("cbBGColor"));
  putProperty(state, "gnTextOpacity", numeric(c("txtTextOpacity").text()));
  putProperty(state, "gnBGOpacity", numeric(c("txtBGOpacity").text()));
  setting("TextColor", gb().gsTextColor());
  setting("BGColor", gb().gsBGColor());
  setting("TextOpacity", std::to_string(gb().gnTextOpacity()));
  setting("BGOpacity", std::to_string(gb().gnBGOpacity()));

  setting("CameraDeviceType", plugin_.cameraDeviceType());
  setting("MSDevType", "\"" + plugin_.motionSensorDeviceType() + "\"");
  setting("DevCount", std::to_string(zones().count()));

  setting("NumberOfImagesToTake", c("txtNumberOfImagesToTake").text());
  setting("MsBetweenImages", c("txtMsBetweenImages").text());
  setting("JPGQuality", c("txtJPGQuality").text());
  setting("PreCaptureName", c("txtPreCaptureName").text());
  setting("PostCaptureName", c("txtPostCaptureName").text());

  setting("VideoFormat", std::to_string(selectedValue("cbVideoFormat")));

  putProperty(state, "gnWidth", numeric(c("txtWidth").text()));
  putProperty(state, "gnHeight", numeric(c("txtHeight").text()));
  setting("Width", c("txtWidth").text());
  setting("Height", c("txtHeight").text());
  if (gb().gnWidth() != loadedWidth_ || gb().gnHeight() != loadedHeight_) gb().gbSizeForm(true);

  putProperty(state, "gnNumberOfImagesToTake", numeric(c("txtNumberOfImagesToTake").text()));
  putProperty(state, "gnMsBetweenImages", numeric(c("txtMsBetweenImages").text()));
  putProperty(state, "gnJPGQuality", numeric(c("txtJPGQuality").text()));
  gb().gsPreCaptureName(c("txtPreCaptureName").text());
  gb().gsPostCaptureName(c("txtPostCaptureName").text());

  // A name without a type is kept as it is, and only pointed out.
  const auto actionType = [&](const char* eventOption, const char* scriptOption) {
    std::string type;
    if (c(eventOption).value()) type = "E";
    if (c(scriptOption).value()) type = "S";
    return type;
  };
  gb().gsPreCaptureType(actionType("chkPreEvent", "chkPreScript"));
  if (gb().gsPreCaptureType().empty() && !gb().gsPreCaptureName().empty())
    form_->MsgBox("Pre Capture Name not idetified as script or event - it will be ignored");
  setting("PreCaptureType", gb().gsPreCaptureType());
  gb().gsPostCaptureType(actionType("chkPostEvent", "chkPostScript"));
  if (gb().gsPostCaptureType().empty() && !gb().gsPostCaptureName().empty())
    form_->MsgBox("Post Capture Name not idetified as script or event - it will be ignored");
  setting("PostCaptureType", gb().gsPostCaptureType());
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
