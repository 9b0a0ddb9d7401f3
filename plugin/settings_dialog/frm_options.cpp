// The settings window: its controls and fixed lists, the load sequence, page switching, the
// button array, OK, Cancel, closing and help.
#include "plugin/settings_dialog/frm_options.h"

#include "common/conversions.h"

namespace sw {
namespace {

using ui::ControlKind;
using K = ControlKind;

constexpr const char* kCaption = "Snapwatch CapConfig";
// The tab control's name, used both as a control name and as the container of every control placed
// on one of its pages.
constexpr const char* kTab = "SSTab1";
// The tab control's layout entry starts at 120 twips and is 9660 wide, so it ends at 9780, inside
// this 9900-twip width.
constexpr int32_t kWindowWidth = 9900, kWindowHeight = 7560;  // twips

// One control of the window: where it sits (a page of the tab control, a frame, or the form),
// its place and size in twips, its text and tooltip, and the control a label names.
struct Placed {
  // Passed to Form::add to choose what is created.
  ControlKind kind;
  // Several entries share the name "cmdArray" and differ only by index; one click handler serves
  // them all.
  const char* name;
  // The position in a control array, or -1 for a single control; the cmdArray entries use 0 to 13,
  // and cmdArray_Click switches on this number.
  int32_t index;
  // build reads only the first character, so an empty string leaves the control on the form.
  const char* container;  // "" for the form
  // Passed to placeIn along with the container; a control inside a frame uses -1, even when that
  // frame sits on a page.
  int32_t page;           // of the tab control; -1 elsewhere
  int32_t left, top, width, height;
  // Always passed to setText, so an empty string sets an empty caption.
  const char* text;
  const char* toolTip;
  // Given to setLabelFor only when non-empty; each label names the box, list or combo placed after
  // it.
  const char* labelFor;
};

// Every page has its OK and Cancel at the same place in its lower right corner.
constexpr int32_t kOkLeft = 7140, kCancelLeft = 8340, kButtonTop = 5220;

// clang-format off
constexpr Placed kLayout[] = {
    {K::TabControl, kTab, -1, "", -1, 120, 120, 9660, 5760, "", "", ""},
    // Outside the tab control, on every page.
    {K::Frame, "fraOptions", -1, "", -1, 120, 6000, 5520, 1080, "Options", "", ""},
    {K::Label, "lblMsgLevel", -1, "fraOptions", -1, 120, 270, 5200, 255, "Message level to log activity to the HomeSeer log", "", "cbMsgLevel"},
    {K::ComboBox, "cbMsgLevel", -1, "fraOptions", -1, 120, 570, 3000, 315, "", "Do not show messages below this level", ""},
    {K::Label, "lblVersion", -1, "", -1, 5880, 6360, 2400, 255, "Version", "", ""},
    {K::Picture, "Image1", -1, "", -1, 9060, 6240, 480, 480, "", "Click for Help", ""},

    // Page 0: Security Zones.
    {K::Label, "lblAvailable", -1, kTab, 0, 240, 480, 3600, 255, "Available Security Zones", "", "lstAvailable"},
    {K::ListBox, "lstAvailable", -1, kTab, 0, 240, 780, 3600, 3720, "", "", ""},
    {K::CommandButton, "cmdArray", 2, kTab, 0, 4020, 1560, 1335, 375, "Add -->", "", ""},
    {K::CommandButton, "cmdArray", 8, kTab, 0, 4020, 2160, 1335, 375, "<-- Remove", "", ""},
    {K::Label, "lblActive", -1, kTab, 0, 5520, 480, 3600, 255, "Active Security Zones", "", "lstActive"},
    {K::ListBox, "lstActive", -1, kTab, 0, 5520, 780, 3600, 3720, "", "", ""},
    {K::CheckBox, "chkUpdateDevices", -1, kTab, 0, 240, 4680, 2400, 315, "Update HomeSeer", "", ""},
    {K::CommandButton, "cmdArray", 0, kTab, 0, kOkLeft, kButtonTop, 1095, 375, "&OK", "", ""},
    {K::CommandButton, "cmdArray", 1, kTab, 0, kCancelLeft, kButtonTop, 1095, 375, "&Cancel", "", ""},

    // Page 1: Camera Zone Assignments.
    {K::Grid, "grdCameras", -1, kTab, 1, 240, 480, 5640, 3960, "", "", ""},
    {K::Label, "lblCameras", -1, kTab, 1, 6060, 480, 3360, 255, "Available Cameras", "", "lstCameras"},
    {K::ListBox, "lstCameras", -1, kTab, 1, 6060, 780, 3360, 2520, "", "", ""},
    {K::CheckBox, "chkNonStandardPS", -1, kTab, 1, 6060, 3420, 3360, 315, "Non Standard Power Supply", "", ""},
    {K::CommandButton, "cmdArray", 7, kTab, 1, 6060, 3900, 1335, 375, "Assign", "", ""},
    {K::CommandButton, "cmdArray", 12, kTab, 1, 7560, 3900, 1500, 375, "Refresh Cams", "", ""},
    {K::CommandButton, "cmdArray", 5, kTab, 1, kOkLeft, kButtonTop, 1095, 375, "&OK", "", ""},
    {K::CommandButton, "cmdArray", 6, kTab, 1, kCancelLeft, kButtonTop, 1095, 375, "&Cancel", "", ""},

    // Page 2: General.
    {K::Label, "lblCameraDeviceType", -1, kTab, 2, 240, 510, 2100, 255, "Camera Device Type", "", "cbCameraDeviceType"},
    {K::ComboBox, "cbCameraDeviceType", -1, kTab, 2, 2400, 480, 2280, 315, "", "Device Type that identifies cameras", ""},
    {K::Label, "lblMSDevType", -1, kTab, 2, 240, 900, 2100, 255, "MS Identifier", "", "txtMSDevType"},
    {K::TextBox, "txtMSDevType", -1, kTab, 2, 2400, 870, 2280, 285, "", "All or portion of device string that idnetifies HS devices that detect activity (motion)", ""},
    {K::Label, "lblNumberOfImagesToTake", -1, kTab, 2, 240, 1290, 2100, 255, "# of Images to Take", "", "txtNumberOfImagesToTake"},
    {K::TextBox, "txtNumberOfImagesToTake", -1, kTab, 2, 2400, 1260, 735, 285, "", "# of images to snap when directed to snap a picture(s)", ""},
    {K::Label, "lblMsBetweenImages", -1, kTab, 2, 240, 1680, 2100, 255, "Ms Between Images", "", "txtMsBetweenImages"},
    {K::TextBox, "txtMsBetweenImages", -1, kTab, 2, 2400, 1650, 735, 285, "", "Milliseconds between images", ""},
    {K::Label, "lblJPGQuality", -1, kTab, 2, 240, 2070, 2100, 255, "JPG Quality %", "", "txtJPGQuality"},
    {K::TextBox, "txtJPGQuality", -1, kTab, 2, 2400, 2040, 735, 285, "", "JPG Quality setting percentage  (0-100)", ""},
    {K::Label, "lblFailSafe", -1, kTab, 2, 240, 2460, 2100, 255, "Status Failsafe Seconds", "", "txtFailSafe"},
    {K::TextBox, "txtFailSafe", -1, kTab, 2, 2400, 2430, 735, 285, "", "# of seconds of same status value before resetting", ""},
    {K::Label, "lblCapUtilResetCount", -1, kTab, 2, 240, 2850, 2100, 255, "Reset Grabworks at", "", "txtCapUtilResetCount"},
    {K::TextBox, "txtCapUtilResetCount", -1, kTab, 2, 2400, 2820, 735, 285, "", "# of image sets before Grabworks is reset", ""},
    {K::Label, "lblImageUtilResetCount", -1, kTab, 2, 240, 3240, 2100, 255, "Reset Annotex at", "", "txtImageUtilResetCount"},
    {K::TextBox, "txtImageUtilResetCount", -1, kTab, 2, 2400, 3210, 735, 285, "", "# of image operations (oveerlays/Thumbnails) before Annotex is reset", ""},
    {K::Label, "lblDelayAfterConnect", -1, kTab, 2, 240, 3630, 2100, 255, "Delay after Connect", "", "txtDelayAfterConnect"},
    {K::TextBox, "txtDelayAfterConnect", -1, kTab, 2, 2400, 3600, 735, 285, "", "# of milliseconds delay after connecting to WinTV drivers", ""},
    {K::Label, "lblPreCaptureName", -1, kTab, 2, 4920, 510, 1680, 255, "Pre Capture Name", "", "txtPreCaptureName"},
    {K::TextBox, "txtPreCaptureName", -1, kTab, 2, 6660, 480, 2760, 285, "", "Name of script (in scripts folder) or HS event name executed before images are snapped", ""},
    {K::Frame, "fraPreCaptureType", -1, kTab, 2, 4920, 840, 4500, 600, "Pre Capture Type", "", ""},
    {K::OptionButton, "chkPreScript", -1, "fraPreCaptureType", -1, 240, 260, 1800, 285, "Is a Script", "", ""},
    {K::OptionButton, "chkPreEvent", -1, "fraPreCaptureType", -1, 2280, 260, 1800, 285, "Is an Event", "", ""},
    {K::Label, "lblPostCaptureName", -1, kTab, 2, 4920, 1590, 1680, 255, "Post Capture Name", "", "txtPostCaptureName"},
    {K::TextBox, "txtPostCaptureName", -1, kTab, 2, 6660, 1560, 2760, 285, "", "Name of script (in scripts folder) or HS event name executed after images are snapped", ""},
    {K::Frame, "fraPostCaptureType", -1, kTab, 2, 4920, 1920, 4500, 600, "Post Capture Type", "", ""},
    {K::OptionButton, "chkPostScript", -1, "fraPostCaptureType", -1, 240, 260, 1800, 285, "Is a Script", "", ""},
    {K::OptionButton, "chkPostEvent", -1, "fraPostCaptureType", -1, 2280, 260, 1800, 285, "Is an Event", "", ""},
    {K::Frame, "fraLocation", -1, kTab, 2, 4920, 2640, 4500, 900, "Superimpose Location on Image", "", ""},
    {K::Label, "lblNameLoc", -1, "fraLocation", -1, 120, 240, 1380, 255, "Camera Name ", "", "cbNameLoc"},
    {K::ComboBox, "cbNameLoc", -1, "fraLocation", -1, 120, 510, 1320, 315, "", "", ""},
    {K::Label, "lblDateLoc", -1, "fraLocation", -1, 1560, 240, 1320, 255, "Date", "", "cbDateLoc"},
    {K::ComboBox, "cbDateLoc", -1, "fraLocation", -1, 1560, 510, 1320, 315, "", "", ""},
    {K::Label, "lblTimeLoc", -1, "fraLocation", -1, 3000, 240, 1320, 255, "Time", "", "cbTimeLoc"},
    {K::ComboBox, "cbTimeLoc", -1, "fraLocation", -1, 3000, 510, 1320, 315, "", "", ""},
    {K::Frame, "fraText", -1, kTab, 2, 4920, 3660, 2220, 1320, "Text", "", ""},
    {K::Label, "lblTextColor", -1, "fraText", -1, 120, 270, 780, 255, "Color", "", "cbTextColor"},
    {K::ComboBox, "cbTextColor", -1, "fraText", -1, 960, 240, 1140, 315, "", "", ""},
    {K::Label, "lblTextOpacity", -1, "fraText", -1, 120, 630, 780, 255, "Opacity", "", "txtTextOpacity"},
    {K::TextBox, "txtTextOpacity", -1, "fraText", -1, 960, 600, 600, 285, "", "% of how opaque text appears (0-clear/100-solid)", ""},
    {K::Label, "lblFontSize", -1, "fraText", -1, 120, 960, 840, 255, "Font Size", "", "txtFontSize"},
    {K::TextBox, "txtFontSize", -1, "fraText", -1, 960, 930, 600, 285, "", "Size of font for overlays (in points)", ""},
    {K::Frame, "fraBackground", -1, kTab, 2, 7200, 3660, 2220, 1320, "Background", "", ""},
    {K::Label, "lblBGColor", -1, "fraBackground", -1, 120, 270, 780, 255, "Color", "", "cbBGColor"},
    {K::ComboBox, "cbBGColor", -1, "fraBackground", -1, 960, 240, 1140, 315, "", "", ""},
    {K::Label, "lblBGOpacity", -1, "fraBackground", -1, 120, 630, 780, 255, "Opacity", "", "txtBGOpacity"},
    {K::TextBox, "txtBGOpacity", -1, "fraBackground", -1, 960, 600, 600, 285, "", "% of how opaque background box appears (0-clear/100-solid)", ""},
    {K::CommandButton, "cmdArray", 3, kTab, 2, kOkLeft, kButtonTop, 1095, 375, "&OK", "", ""},
    {K::CommandButton, "cmdArray", 4, kTab, 2, kCancelLeft, kButtonTop, 1095, 375, "&Cancel", "", ""},

    // Page 3: WinTv Settings.
    {K::Label, "lblWidth", -1, kTab, 3, 240, 510, 1260, 255, "Image Width", "", "txtWidth"},
    {K::TextBox, "txtWidth", -1, kTab, 3, 1560, 480, 900, 285, "", "In Pixels", ""},
    {K::Label, "lblHeight", -1, kTab, 3, 2760, 510, 1260, 255, "Image Height", "", "txtHeight"},
    {K::TextBox, "txtHeight", -1, kTab, 3, 4080, 480, 900, 285, "", "In Pixels", ""},
    {K::Frame, "fraCameraSettings", -1, kTab, 3, 240, 900, 9180, 4140, "Camera Settings", "", ""},
    {K::Label, "lblCameraSetting", -1, "fraCameraSettings", -1, 120, 330, 1620, 255, "Select Camera", "", "cbCameraSetting"},
    {K::ComboBox, "cbCameraSetting", -1, "fraCameraSettings", -1, 1800, 300, 3600, 315, "", "", ""},
    {K::CommandButton, "cmdArray", 11, "fraCameraSettings", -1, 7860, 270, 1095, 375, "&Set", "", ""},
    {K::Label, "lblVideoSource", -1, "fraCameraSettings", -1, 120, 780, 1620, 255, "Video Source", "", "cbVideoSource"},
    {K::ComboBox, "cbVideoSource", -1, "fraCameraSettings", -1, 1800, 750, 1800, 315, "", "", ""},
    {K::Label, "lblChannel", -1, "fraCameraSettings", -1, 120, 1170, 1620, 255, "Channel (tuner)", "", "txtChannel"},
    {K::TextBox, "txtChannel", -1, "fraCameraSettings", -1, 1800, 1140, 900, 285, "", "TV Channel when using tunner as source", ""},
    {K::Label, "lblFineTune", -1, "fraCameraSettings", -1, 120, 1560, 1620, 255, "Fine Tune", "", "txtFineTune"},
    {K::TextBox, "txtFineTune", -1, "fraCameraSettings", -1, 1800, 1530, 900, 285, "", "Level from 1-200", ""},
    {K::Label, "lblBrightness", -1, "fraCameraSettings", -1, 120, 1950, 1620, 255, "Brightness Level", "", "txtBrightness"},
    {K::TextBox, "txtBrightness", -1, "fraCameraSettings", -1, 1800, 1920, 900, 285, "", "Level from 1-200", ""},
    {K::Label, "lblContrast", -1, "fraCameraSettings", -1, 120, 2340, 1620, 255, "Contrast Level", "", "txtContrast"},
    {K::TextBox, "txtContrast", -1, "fraCameraSettings", -1, 1800, 2310, 900, 285, "", "Level from 1-200", ""},
    {K::Label, "lblSaturation", -1, "fraCameraSettings", -1, 120, 2730, 1620, 255, "Image Saturation", "", "txtSaturation"},
    {K::TextBox, "txtSaturation", -1, "fraCameraSettings", -1, 1800, 2700, 900, 285, "", "Level from 1-200", ""},
    {K::Label, "lblHue", -1, "fraCameraSettings", -1, 120, 3120, 1620, 255, "Hue Level", "", "txtHue"},
    {K::TextBox, "txtHue", -1, "fraCameraSettings", -1, 1800, 3090, 900, 285, "", "Level from 1-200", ""},
    {K::Label, "lblVideoFormat", -1, "fraCameraSettings", -1, 4200, 780, 1800, 255, "Video Format", "", "cbVideoFormat"},
    {K::ComboBox, "cbVideoFormat", -1, "fraCameraSettings", -1, 6060, 750, 1800, 315, "", "", ""},
    {K::Label, "lblTunerFormat", -1, "fraCameraSettings", -1, 4200, 1170, 1800, 255, "Tuner Format", "", "cbTunerFormat"},
    {K::ComboBox, "cbTunerFormat", -1, "fraCameraSettings", -1, 6060, 1140, 1800, 315, "", "", ""},
    {K::Label, "lblMSDelay", -1, "fraCameraSettings", -1, 4200, 1560, 1800, 255, "ms Delay Before Snap", "", "txtMSDelay"},
    {K::TextBox, "txtMSDelay", -1, "fraCameraSettings", -1, 6060, 1530, 900, 285, "", "", ""},
    {K::Label, "lblNumberOfImagesToKeep", -1, "fraCameraSettings", -1, 4200, 1950, 1800, 255, "# Images to Keep", "", "txtNumberOfImagesToKeep"},
    {K::TextBox, "txtNumberOfImagesToKeep", -1, "fraCameraSettings", -1, 6060, 1920, 900, 285, "", "", ""},
    {K::Label, "lblCaptureFileName", -1, "fraCameraSettings", -1, 4200, 2340, 1800, 255, "Capture File Name", "", "txtCaptureFileName"},
    {K::TextBox, "txtCaptureFileName", -1, "fraCameraSettings", -1, 6060, 2310, 2880, 285, "", "", ""},
    {K::Label, "lblCaptureDirectory", -1, "fraCameraSettings", -1, 120, 3600, 1620, 255, "Capture Directory", "", "txtCaptureDirectory"},
    {K::TextBox, "txtCaptureDirectory", -1, "fraCameraSettings", -1, 1800, 3570, 6540, 285, "", "", ""},
    {K::CommandButton, "cmdBrowse", -1, "fraCameraSettings", -1, 8460, 3540, 480, 345, "...", "Select Image folder", ""},
    {K::CommandButton, "cmdArray", 13, kTab, 3, 240, kButtonTop, 1500, 375, "Refresh Cams", "", ""},
    {K::CommandButton, "cmdArray", 10, kTab, 3, kOkLeft, kButtonTop, 1095, 375, "&OK", "", ""},
    {K::CommandButton, "cmdArray", 9, kTab, 3, kCancelLeft, kButtonTop, 1095, 375, "&Cancel", "", ""},
};
// clang-format on

struct Entry {
  // The caption shown in a list.
  const char* text;
  // Stored as the item's data; the Select helpers find an entry by this data, not by its position.
  int32_t value;
};

// Each value equals its position, so Load selects the level directly by position: a stored level
// of 3 picks "Warning Messages".
constexpr Entry kMsgLevels[] = {{"Debug Level 1 Messages", 0},
                                {"Debug Level 2 Messages", 1},
                                {"Information Messages", 2},
                                {"Warning Messages", 3},
                                {"Error Messages", 4}};
// "None" holds -1 at position 0, so every position is its value plus one; Load adds 1 to the
// stored location, so 4 becomes position 5, "M C".
constexpr Entry kLocations[] = {{"None", -1}, {"U L", 0}, {"U C", 1}, {"U R", 2}, {"M L", 3},
                                {"M C", 4},   {"M R", 5}, {"L L", 6}, {"L C", 7}, {"L R", 8}};
// Both colour lists get these names with no item data.
constexpr const char* kColours[] = {
    "black", "white",   "red",       "green",    "blue",       "yellow",      "magenta", "cyan",
    "gray",  "darkred", "darkgreen", "darkblue", "lightbrown", "darkmagenta", "darkcyan"};
// Added with no item data: the list position is the source number, read back with selectIfThere
// and with listIndex.
constexpr const char* kVideoSources[] = {"Tuner",       "Composite 1", "Composite 2",
                                         "Composite 3", "Svideo",      "FM"};
// Apart from "None", the values are single bits, so positions and values differ ("DK" is at
// position 7 with 64); selection must go through SelectTunerFormat.
constexpr Entry kTunerFormats[] = {{"None", 0}, {"OTHER", 1}, {"FM", 2}, {"BG", 4},
                                   {"MN", 8},   {"I", 16},    {"L", 32}, {"DK", 64}};
// Not in value order (SECAM, value 4, comes last), so the list position never stands for the
// format; Load, not build, fills this list.
constexpr Entry kVideoFormats[] = {{"NTSC_M", 1},     {"NTSC_443", 32},   {"NTSC_Japan", 128},
                                   {"PAL_BGHIDK", 2}, {"PAL_DK", 256},    {"PAL_M", 8},
                                   {"PAL_N", 16},     {"PAL_NCOMBO", 64}, {"SECAM", 4}};

// Gives numbers from the shared state the same text form that numberText gives camera fields.
std::string decimal(double value) {
  return numberText(value);
}

// Selects position `i` when the list has it; a stored value without an entry leaves the list
// without a selection, to be chosen before OK.
void selectIfThere(ui::Control& list, int64_t i) {
  // Any position outside 0 to listCount-1 turns into -1: with five levels, a stored 7 or a
  // location of -2 (position -1) leaves the list with no selection.
  list.setListIndex(i >= 0 && i < list.listCount() ? static_cast<int32_t>(i) : -1);
}

}  // namespace

// The plug-in is held by reference and must outlive this window; the window and the list of
// available zones belong to this object.
frmOptions::frmOptions(hspi& plugin)
    : plugin_(plugin),
      form_(ui::Form::create("frmOptions", kCaption, kWindowWidth, kWindowHeight)),
      availableZones_(std::make_unique<ZoneList>()) {
  // Every control, list and handler exists before the host is attached and before Load fills in
  // values.
  build();
  // Message boxes of the load come before the window shows: the host shows them on their own.
  form_->setHost(plugin_.hostObject());
}

// Teardown order: stop callbacks first, then hide, then detach the host, and only then log.
frmOptions::~frmOptions() {
  // The host may still hold the form: nothing of it may call back into this object.
  form_->clearHandlers();
  // Hide is called only on a window that is still showing.
  if (form_->visible()) form_->Hide();
  form_->setHost(nullptr);
  // The closing log line runs through pass, just as cmdArray_Click passes its error logging.
  PassOver pass;
  pass([&] { writelog("CapConfig terminated", kLogInfo); });
}

// Forwards to the plug-in's reporter and keeps the caller's routine name, such as
// "cmdArray_Click()", in the report.
void frmOptions::ErrorReport(int32_t number, const std::string& description,
                             const std::string& routine) {
  plugin_.ErrorReport(number, description, routine);
}

// Makes one pass over kLayout in table order; each frame appears in the table before the controls
// placed in it.
void frmOptions::build() {
  ui::Form& f = *form_;
  for (const Placed& p : kLayout) {
    ui::Control& control = f.add(p.kind, p.name, p.index);
    control.move(p.left, p.top, p.width, p.height);
    // A non-empty container moves the control onto that frame or tab page; the position given by
    // move is kept as set.
    if (*p.container) control.placeIn(p.container, p.page);
    control.setText(p.text);
    control.setToolTip(p.toolTip);
    if (*p.labelFor) control.setLabelFor(p.labelFor);
  }
  // The tab titles are added in kPages order; SSTab1_Click picks its action by the current page's
  // title, not by its number.
  ui::Control& tabs = c(kTab);
  for (const char* page : kPages)
    tabs.addTab(page);
  c("Image1").setPicture("help");
  // Starts checked, so OK runs InitDevices and AddDevices unless the user clears the box.
  c("chkUpdateDevices").setValue(true);

  // The fixed lists are filled once, here; cbVideoFormat is left empty until Load clears and fills
  // it.
  for (const auto& e : kMsgLevels)
    c("cbMsgLevel").addItem(e.text, e.value);
  for (const char* list : {"cbNameLoc", "cbDateLoc", "cbTimeLoc"})
    for (const auto& e : kLocations)
      c(list).addItem(e.text, e.value);
  for (const char* list : {"cbTextColor", "cbBGColor"})
    for (const char* colour : kColours)
      c(list).addItem(colour);
  for (const char* source : kVideoSources)
    c("cbVideoSource").addItem(source);
  for (const auto& e : kTunerFormats)
    c("cbTunerFormat").addItem(e.text, e.value);

  // Every cmdArray button reports through this one handler, which receives the button's index.
  f.onClick("cmdArray", [this](int32_t index) { cmdArray_Click(index); });
  // The new page number is dropped; SSTab1_Click reads the current page from the control itself.
  f.onPageChange(kTab, [this](int32_t) { SSTab1_Click(); });
  f.onClick("cbCameraSetting", [this](int32_t) { cbCameraSetting_Click(); });
  f.onLostFocus("txtMSDevType", [this](int32_t) { MSDevType_LostFocus(); });
  f.onLostFocus("cbCameraDeviceType", [this](int32_t) { cbCameraDeviceType_LostFocus(); });
  f.onClick("cmdBrowse", [this](int32_t) { cmdBrowse_Click(); });
  f.onClick("Image1", [this](int32_t) { Image1_Click(); });
  // The title bar's close box is refused: OK or Cancel close the window.
  f.onCloseRequest([] { return true; });
  // The window's own lists are released when it unloads, while this object lives on until it is
  // destroyed.
  f.onUnload([this] { Form_Unload(); });
}

// Calls the named member of the host object with the given arguments and returns its result.
Variant frmOptions::hs(std::string_view member, Args args) {
  return callMethod(plugin_.hostObject(), member, std::move(args));
}

// Raises kErrObjectNotSet when the plug-in holds no zone list, so a caller never gets a null
// reference.
ZoneList& frmOptions::zones() {
  ZoneList* list = plugin_.zoneList();
  if (!list) raiseError(kErrObjectNotSet);
  return *list;
}

// Finds the first row whose column 2 equals the name, so a duplicate name always resolves to its
// first row. The loop has two bounds: with a camera count of 3 and 10 rows it checks rows 0 to 3,
// and with only 2 rows it checks rows 0 and 1. It returns -1 when nothing matches.
int32_t frmOptions::findCameraRow(const std::string& name) {
  const auto& table = plugin_.cameraTable();
  for (int32_t i = 0; i <= plugin_.cameraCount() && static_cast<size_t>(i) < table.size(); ++i)
    if (table[static_cast<size_t>(i)][2] == name) return i;
  return -1;
}

// Errors are reported under "Form_Load()". Controls are filled from the shared state, then the
// zone and camera lists are built, and page 0 is shown last.
void frmOptions::Load() {
  stopAndReport(*this, "Form_Load()", [&] {
    writelog("Entered Form_Load() subroutine. Active devices is " + std::to_string(zones().count()),
             kLogDebug);
    c("lblVersion").setText("Version: " + plugin_.Version());
    // The height and width as they were at load are kept in the window, apart from the text boxes
    // that show them.
    loadedHeight_ = gb().gnHeight();
    loadedWidth_ = gb().gnWidth();
    // Stored numbers out of a list's range leave that list unselected instead of raising an error.
    selectIfThere(c("cbMsgLevel"), gb().gnMsgLevel());
    selectIfThere(c("cbNameLoc"), gb().gnNameLoc() + 1);
    selectIfThere(c("cbDateLoc"), gb().gnDateLoc() + 1);
    selectIfThere(c("cbTimeLoc"), gb().gnTimeLoc() + 1);

    c("txtFontSize").setText(decimal(gb().gnFontSize()));
    c("txtDelayAfterConnect").setText(decimal(gb().gnDelayAfterConnect()));
    c("txtCapUtilResetCount").setText(decimal(gb().gnCapUtilResetCount()));
    c("txtImageUtilResetCount").setText(decimal(gb().gnImageUtilResetCount()));
    c("txtFailSafe").setText(decimal(plugin_.failSafeSeconds()));
    c("txtCaptureFileName").setText(gb().gsCaptureFileName());
    c("txtCaptureDirectory").setText(gb().gsCaptureDirectory());
    c("txtNumberOfImagesToKeep").setText(decimal(gb().gnNumberOfImagesToKeep()));
    c("txtNumberOfImagesToTake").setText(decimal(gb().gnNumberOfImagesToTake()));
    c("txtMsBetweenImages").setText(decimal(gb().gnMsBetweenImages()));
    c("txtJPGQuality").setText(decimal(gb().gnJPGQuality()));

    c("txtPreCaptureName").setText(gb().gsPreCaptureName());
    // Both option buttons are cleared first, so a type other than "E" or "S" leaves neither one
    // chosen.
    c("chkPreEvent").setValue(false);
    c("chkPreScript").setValue(false);
    const std::string preType = gb().gsPreCaptureType();
    if (preType == "E") c("chkPreEvent").setValue(true);
    if (preType == "S") c("chkPreScript").setValue(true);
    c("txtPostCaptureName").setText(gb().gsPostCaptureName());
    // Works the same way as the pre-capture pair, for the post-capture type.
    c("chkPostEvent").setValue(false);
    c("chkPostScript").setValue(false);
    const std::string postType = gb().gsPostCaptureType();
    if (postType == "E") c("chkPostEvent").setValue(true);
    if (postType == "S") c("chkPostScript").setValue(true);

    ui::Control& formats = c("cbVideoFormat");
    // Clearing first means a second Load does not add the formats twice.
    formats.clear();
    for (const auto& e : kVideoFormats)
      formats.addItem(e.text, e.value);
    // Logs each format with its value at debug level, reading the items back from the list.
    writelog("Valid Video Formats:", kLogDebug);
    for (const auto& item : formats.items())
      writelog(item.text + " Value: " + std::to_string(item.value), kLogDebug);

    // The formats are matched by item data, so a stored value with no entry leaves the current
    // selection as it was.
    SelectVideoFormat(gb().gnVideoFormat());
    SelectTunerFormat(gb().gnTunerFormat());
    // The video source is matched by position, like the entries of kVideoSources.
    selectIfThere(c("cbVideoSource"), gb().gnVideoSource());

    c("txtChannel").setText(decimal(gb().gnChannel()));
    c("txtFineTune").setText(decimal(gb().glFineTune()));
    c("txtBrightness").setText(decimal(gb().gnBrightness()));
    c("txtContrast").setText(decimal(gb().gnContrast()));
    c("txtHue").setText(decimal(gb().gnHue()));
    c("txtSaturation").setText(decimal(gb().gnSaturation()));
    c("txtMSDelay").setText(decimal(gb().gnDelay()));
    c("txtWidth").setText(decimal(gb().gnWidth()));
    c("txtHeight").setText(decimal(gb().gnHeight()));
    c("txtMSDevType").setText(plugin_.motionSensorDeviceType());

    SelectColor(c("cbTextColor"), gb().gsTextColor());
    SelectColor(c("cbBGColor"), gb().gsBGColor());
    c("txtTextOpacity").setText(decimal(gb().gnTextOpacity()));
    c("txtBGOpacity").setText(decimal(gb().gnBGOpacity()));

    // The device types are emptied before GetDevices runs; the four list builders then run in this
    // order.
    deviceTypes_.clear();
    GetDevices();
    RebuildActiveList();
    RebuildAvailableList();
    BuildCameraLists();
    // The window always opens on the first page, whatever page was showing before.
    c(kTab).setTab(0);
    // There is no window handle here: the host raises the window it shows.
    callMethod(plugin_.callbackObject(), "ForceFront", {int32_t{0}});
  });
}

// Attaches the host again before each showing, as the constructor does.
void frmOptions::ShowModal() {
  form_->setHost(plugin_.hostObject());
  form_->ShowModal();
}

// Works like ShowModal but shows the window without waiting for it to close.
void frmOptions::Show() {
  form_->setHost(plugin_.hostObject());
  form_->Show();
}

// Every exception from a button action ends here; none is passed on to the caller.
void frmOptions::cmdArray_Click(int32_t index) {
  try {
    writelog("Entered cmdArray_Click() subroutine.", kLogDebug);
    // Each page has its own OK (0, 3, 5, 10) and Cancel (1, 4, 6, 9), and these run the same
    // sequences; an index not listed does nothing.
    switch (index) {
      case 0:
      case 3:
      case 5:
      case 10:
        okSequence();
        break;
      case 1:
      case 4:
      case 6:
      case 9:
        cancelSequence();
        break;
      case 2:
        addZone();
        break;
      case 7:
        assignCamera();
        break;
      case 8:
        removeZone();
        break;
      case 11:
        setCamera();
        break;
      case 12:
      case 13:
        refreshCameras();
        break;
      default:
        break;
    }
  } catch (...) {
    // Takes the number and description of the error now being handled, before anything else can
    // raise another one.
    const AutomationError e = currentError();
    PassOver pass;
    pass([&] {
      writelog("Error # is " + std::to_string(e.number()) + " - " + e.description(), kLogDebug);
    });
    // On the Add button (index 2), a duplicate-key error gets a plain message and no error report;
    // any other error is reported.
    if (index == 2 && e.number() == kErrDuplicateKey) {
      pass([&] { form_->MsgBox("That area has already been selected"); });
    } else {
      ErrorReport(e.number(), e.description(), "cmdArray_Click()");
    }
  }
}

// Each page refreshes what it shows when it is brought forward; errors are reported under
// "SSTab1_Click()".
void frmOptions::SSTab1_Click() {
  stopAndReport(*this, "SSTab1_Click()", [&] {
    const ui::Control& tabs = c(kTab);
    // The title comes from the tab list at the current tab number.
    const std::string& page = tabs.tabs()[static_cast<size_t>(tabs.tab())];
    if (page == "Security Zones") {
      RebuildZoneLists();
    } else if (page == "Camera Zone Assignments") {
      tabCameras();
    } else if (page == "General") {
      // The General page fills its device-type list again each time it is shown.
      refillCameraDeviceTypes();
    } else if (page == "WinTv Settings") {
      // With no camera in the table the list is empty: there is no first entry to show.
      if (c("cbCameraSetting").listCount() > 0) c("cbCameraSetting").setListIndex(0);
    }
  });
}

// Saving comes first, then the optional device update, then the camera-zone assignments; Unload
// comes last, so a step that raises an error leaves the window open.
void frmOptions::okSequence() {
  // What cannot be stored is refused first: the window stays open and nothing is written.
  if (refuseUnstorable(unstorableSettings())) return;
  saveOptions();
  // The device update runs only while the box is checked.
  if (c("chkUpdateDevices").value()) {
    plugin_.InitDevices();
    AddDevices();
  }
  UpdateCameraZoneAssignments();
  form_->Unload();
}

// Throws away the edits by loading everything again from the stored settings, then closes the
// window.
void frmOptions::cancelSequence() {
  // A fresh, empty zone list replaces the one the window edited, before the zone assignments are
  // read again.
  plugin_.setZoneList(std::make_unique<ZoneList>());
  plugin_.GetIniFileSettings();
  plugin_.GetZoneAssignments();
  // The camera count is set to 0 before GetCameraInfo reads the cameras again.
  plugin_.setCameraCount(0);
  plugin_.GetCameraInfo();
  // Clears the camera in use.
  gb().gsCameraName("");
  form_->Unload();
}

// Releases the window's own zone list and device types; errors are reported under "Form_Unload()".
void frmOptions::Form_Unload() {
  stopAndReport(*this, "Form_Unload()", [&] {
    availableZones_.reset();
    deviceTypes_.clear();
  });
}

// Errors from the help window are reported under "Image1_Click()".
void frmOptions::Image1_Click() {
  // The help page of the home's help/ folder, shown over this window.
  stopAndReport(*this, "Image1_Click()", [&] { form_->ShowHelp("Snapwatch.html"); });
}

// --- The plug-in's dialog service.

void SettingsDialog::showModal(hspi& plugin) {
  // While a window is showing, a second request only writes a log line and asks the host to bring
  // its window to the front.
  if (showing_) {
    // One settings window at a time: a second would edit the same zone list and cameras.
    PassOver pass;
    pass([&] { plugin.writelog("CapConfig is open already", kLogInfo); });
    pass([&] { callMethod(plugin.callbackObject(), "ForceFront", {int32_t{0}}); });
    return;
  }
  // The flag is set before the window is built, so a request made during construction, Load or the
  // modal showing is turned away.
  showing_ = true;
  // On an error the flag is cleared and the window dropped before the error is thrown again, so a
  // later request can open a new window.
  try {
    current_ = std::make_unique<frmOptions>(plugin);
    current_->Load();
    // Returns once the modal window closes; only then is the window dropped.
    current_->ShowModal();
  } catch (...) {
    showing_ = false;
    current_.reset();
    throw;
  }
  showing_ = false;
  current_.reset();
}

// Drops a window only when none is showing; while showModal runs, it clears the window itself when
// ShowModal returns.
void SettingsDialog::unload() {
  if (!showing_) current_.reset();
}

}  // namespace sw
