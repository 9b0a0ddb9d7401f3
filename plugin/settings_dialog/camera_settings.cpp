// The "WinTv Settings" page: each camera's video settings shown and stored with Set, the default
// camera's and the camera in use's pushed into the shared state, the capture folder browsed.
#include "common/conversions.h"
#include "common/picture_name.h"
#include "plugin/settings_dialog/frm_options.h"

namespace sw {
namespace {

constexpr const char* kDefaultCamera = "Default Camera Settings";
// The longest folder path the picker hands over.
constexpr size_t kMaxPath = 260;

// The number text of a camera field: the field as a number, in decimal without spaces; a field
// that holds no number cannot be shown.
std::string fieldText(const std::string& field) {
  const auto number = parseNumber(field);
  if (!number) raiseError(kErrTypeMismatch);
  return numberText(*number);
}

int32_t rounded(const std::string& field) {
  return toLong(val(field));
}

}  // namespace

void frmOptions::SelectVideoFormat(int32_t value) {
  ui::Control& list = c("cbVideoFormat");
  for (int32_t i = 0; i < list.listCount(); ++i) {
    if (list.itemData(i) == value) {
      list.setListIndex(i);
      return;
    }
  }
}

void frmOptions::SelectTunerFormat(int32_t value) {
  ui::Control& list = c("cbTunerFormat");
  for (int32_t i = 0; i < list.listCount(); ++i) {
    if (list.itemData(i) == value) {
      list.setListIndex(i);
      return;
    }
  }
}

void frmOptions::cbCameraSetting_Click() {
  stopAndReport(*this, "cbCameraSetting_Click()", [&] {
    writelog("Entered Camera Setting selection changed", kLogDebug);
    if (c("cbCameraSetting").listIndex() < 0) return;
    const std::string name = c("cbCameraSetting").selectedText();
    if (findCameraRow(name) < 0) return;
    writelog("Displaying settings for camera " + name, kLogDebug);
    // The row as it is after the log line, which let other calls run.
    const int32_t i = findCameraRow(name);
    if (i < 0) return;
    const CameraRow row = plugin_.cameraTable()[static_cast<size_t>(i)];
    c("cbVideoSource").setListIndex(rounded(row[6]));
    c("txtChannel").setText(fieldText(row[7]));
    c("txtFineTune").setText(fieldText(row[18]));
    c("txtBrightness").setText(fieldText(row[8]));
    c("txtContrast").setText(fieldText(row[9]));
    c("txtSaturation").setText(fieldText(row[10]));
    c("txtHue").setText(fieldText(row[11]));
    c("txtCaptureDirectory").setText(row[12]);
    c("txtCaptureFileName").setText(row[13]);
    c("txtMSDelay").setText(fieldText(row[14]));
    c("txtNumberOfImagesToKeep").setText(fieldText(row[15]));
    SelectVideoFormat(rounded(row[16]));
    SelectTunerFormat(rounded(row[17]));
    if (name == kDefaultCamera) pushShownSettings();
  });
}

void frmOptions::setCamera() {
  const std::string name = c("cbCameraSetting").selectedText();
  if (findCameraRow(name) < 0) return;
  writelog("Set settings for camera " + name, kLogDebug);
  // The row is reached after the log line and changed before any other call.
  const int32_t i = findCameraRow(name);
  if (i < 0) return;
  // A folder and name the settings file cannot hold, or that would lead out of the folder, are
  // refused before the row changes; a folder typed without its trailing "/" is stored with it.
  const std::string folder = captureFolderWithSeparator(c("txtCaptureDirectory").text());
  if (const std::string fault = captureSettingsFault(folder, c("txtCaptureFileName").text());
      !fault.empty()) {
    form_->MsgBox(fault);
    return;
  }
  c("txtCaptureDirectory").setText(folder);
  CameraRow& row = plugin_.cameraTable()[static_cast<size_t>(i)];
  row[6] = std::to_string(c("cbVideoSource").listIndex());
  row[7] = c("txtChannel").text();
  row[18] = c("txtFineTune").text();
  row[8] = c("txtBrightness").text();
  row[9] = c("txtContrast").text();
  row[10] = c("txtSaturation").text();
  row[11] = c("txtHue").text();
  row[12] = c("txtCaptureDirectory").text();
  row[13] = c("txtCaptureFileName").text();
  row[14] = c("txtMSDelay").text();
  const auto delay = parseNumber(row[14]);
  if (!delay) raiseError(kErrTypeMismatch);
  if (*delay < 100) {
    row[14] = "100";
    c("txtMSDelay").setText("100");
  }
  ui::Control& formats = c("cbVideoFormat");
  ui::Control& tuners = c("cbTunerFormat");
  row[15] = c("txtNumberOfImagesToKeep").text();
  row[16] = std::to_string(formats.itemData(formats.listIndex()));
  row[17] = std::to_string(tuners.itemData(tuners.listIndex()));
  if (gb().gsCameraName() == name) pushShownSettings();
}

void frmOptions::pushShownSettings() {
  const ObjectRef& state = gb().object();
  const auto number = [&](const char* box) { return Variant(val(c(box).text())); };
  ui::Control& formats = c("cbVideoFormat");
  ui::Control& tuners = c("cbTunerFormat");
  putProperty(state, "gnVideoSource", Variant(c("cbVideoSource").listIndex()));
  putProperty(state, "gnChannel", number("txtChannel"));
  putProperty(state, "glFineTune", number("txtFineTune"));
  putProperty(state, "gnBrightness", number("txtBrightness"));
  putProperty(state, "gnContrast", number("txtContrast"));
  putProperty(state, "gnSaturation", number("txtSaturation"));
  putProperty(state, "gnHue", number("txtHue"));
  gb().gsCaptureFileName(c("txtCaptureFileName").text());
  gb().gsCaptureDirectory(captureFolderWithSeparator(c("txtCaptureDirectory").text()));
  putProperty(state, "gnDelay", number("txtMSDelay"));
  putProperty(state, "gnNumberOfImagesToKeep", number("txtNumberOfImagesToKeep"));
  putProperty(state, "gnVideoFormat", Variant(formats.itemData(formats.listIndex())));
  putProperty(state, "gnTunerFormat", Variant(tuners.itemData(tuners.listIndex())));
}

void frmOptions::cmdBrowse_Click() {
  // The browse button has no error handling of its own: an error is reported under its name.
  stopAndReport(*this, "cmdBrowse_Click()", [&] {
    // The host offers the folders of its home only.
    const auto folder = form_->BrowseForFolder("Select Image folder");
    if (!folder || folder->empty() || folder->size() > kMaxPath) return;
    const std::string path = captureFolderWithSeparator(*folder);
    if (const std::string fault = captureSettingsFault(path, ""); !fault.empty()) {
      form_->MsgBox(fault);
      return;
    }
    c("txtCaptureDirectory").setText(path);
    gb().gsCaptureDirectory(path);
  });
}

}  // namespace sw
