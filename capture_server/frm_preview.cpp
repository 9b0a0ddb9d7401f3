/*
 * Runs one capture set as a chain of one-shot timer steps on a preview window whose controls are
 * laid out from a table. tmFormTimer runs the pre-capture action, reapplies the camera settings,
 * connects (status 5) and arms tmCaptureImage after gnDelayAfterConnect. tmCaptureImage checks the
 * signal, snaps and annotates the first image, then either arms tmCaptureExtra or finishes the
 * set. tmCaptureExtra takes each further image every gnMsBetweenImages until the count is reached.
 * Every step disables its own timer first and rechecks unloaded_ after calls that can re-enter; a
 * throw stops all three timers. File names come from imagePath, which shares the last base and
 * suffix with the module across sets.
 */
#include "capture_server/frm_preview.h"

#include <cstdio>

#include "common/conversions.h"
#include "common/images_per_set.h"
#include "common/picture_name.h"
#include "platform/capture/always_on_cameras.h"
#include "platform/capture/jpeg_file.h"
#include "platform/capture/video_standards.h"

namespace sw::grabworks {
namespace {

using capture::PixelsToTwips;

// The same three names TakePicture refuses.
bool cameraSelected(const std::string& name) {
  return name != "None" && name != "Multiple" && name != "Undefined";
}

std::string number(int64_t n) {
  return std::to_string(n);
}

// The window's controls as the host draws them: positions and sizes in twips, those from
// "V Source" to "Ok" inside the frame frameButtons and placed relative to it.
struct Placed {
  ui::ControlKind kind;
  const char* name;
  const char* text;
  int32_t left, top, width, height;
};
using K = ui::ControlKind;
// Coordinates are relative to frameButtons, which makeWindow places at 120,120 with a width of
// 8700; ResizeControls keeps that width as the form's minimum.
constexpr Placed kInFrame[] = {
    {K::Label, "Label1", "V Source", 0, 0, 975, 255},
    {K::TextBox, "txtVSource", "", 720, 0, 1335, 285},
    {K::Label, "Label2", "V Format", 0, 240, 975, 255},
    {K::TextBox, "txtVFormat", "", 720, 240, 1335, 285},
    {K::Label, "Label5", "Camera", 0, 480, 975, 255},
    {K::TextBox, "txtCamerName", "", 720, 480, 3135, 285},
    {K::Label, "Label3", "Channel/FT", 2160, 0, 975, 255},
    {K::TextBox, "txtChannel", "", 3120, 0, 735, 285},
    {K::TextBox, "txtFineTune", "", 3840, 0, 495, 285},
    {K::Label, "Label4", "T Format", 2160, 240, 975, 255},
    {K::TextBox, "txtTFormat", "", 3120, 240, 735, 285},
    {K::Label, "Label7", "Brightness", 4440, 30, 855, 255},
    {K::TextBox, "txtBrightness", "", 5400, 0, 495, 285},
    {K::Label, "Label8", "Contrast", 6000, 30, 615, 255},
    {K::TextBox, "txtContrast", "", 6720, 0, 495, 285},
    {K::Label, "Label9", "Sat", 7320, 30, 375, 255},
    {K::TextBox, "txtSaturation", "", 7800, 0, 495, 285},
    {K::Label, "Label6", "# Images to Take", 3960, 435, 1335, 255},
    {K::TextBox, "txtNbrToTake", "", 5280, 420, 495, 285},
    {K::Label, "lblStatus", "Capturing", 5880, 435, 1695, 255},
    {K::ComboBox, "cboCameras", "", 0, 840, 3735, 315},
    {K::CommandButton, "btnReset", "Reset Camera", 3840, 800, 1215, 375},
    {K::CommandButton, "btnConnect", "Connect", 5160, 800, 1095, 375},
    {K::CommandButton, "btnDisconnect", "Disconnect", 6360, 800, 1095, 375},
    {K::CommandButton, "btnCapture", "Capture", 7560, 360, 1095, 375},
    {K::CommandButton, "btnOk", "Ok", 7560, 800, 1095, 375},
};
// The labels and the boxes they name.
constexpr std::pair<const char*, const char*> kLabelFor[] = {
    {"Label1", "txtVSource"},  {"Label2", "txtVFormat"},    {"Label5", "txtCamerName"},
    {"Label3", "txtChannel"},  {"Label4", "txtTFormat"},    {"Label7", "txtBrightness"},
    {"Label8", "txtContrast"}, {"Label9", "txtSaturation"}, {"Label6", "txtNbrToTake"},
};
// The live picture of the preview, for the browser: a JPEG of this quality.
constexpr int32_t kPreviewQuality = 70;

// The video control sits below the frame at top 1320. Its size is set again by ResizeControls from
// the configured capture size.
std::shared_ptr<ui::Form> makeWindow() {
  auto form = ui::Form::create("frmPreview", "Snapwatch CapPreview", 10905, 9690);
  form->add(K::Frame, "frameButtons").move(120, 120, 8700, 1200);
  for (const Placed& p : kInFrame) {
    ui::Control& c = form->add(p.kind, p.name);
    c.move(p.left, p.top, p.width, p.height);
    c.placeIn("frameButtons");
    c.setText(p.text);
    // The display boxes only show what ResetCameraConfig writes.
    if (p.kind == K::TextBox && std::string_view(p.name) != "txtNbrToTake") c.setLocked(true);
  }
  for (const auto& [label, box] : kLabelFor)
    (*form)(label).setLabelFor(box);
  (*form)("lblStatus").setVisible(false);
  (*form)("cboCameras").setToolTip("Camera to switch to");
  form->add(K::Video, "oWinTv").move(120, 1320, 10725, 8295);
  return form;
}

}  // namespace

// Enabling always restarts the timer with the current Interval, clamping a negative one to 0.
// Every step handler disables its timer first, so each arming yields one step.
void FormTimer::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) {
    timer_.stop();
    return;
  }
  timer_.start(std::chrono::milliseconds(std::max(Interval, 0)), [this] { onTimer_(); });
}

frmPreview::frmPreview(GrabworksModule& module, const capture::DeviceEnvironment& devices,
                       capture::WinTvControl::DeviceFactory deviceFactory)
    : oWinTv(std::make_shared<capture::WinTvControl>(devices, std::move(deviceFactory))),
      tmFormTimer([this] { tmFormTimer_Timer(); }),
      tmCaptureImage([this] { tmCaptureImage_Timer(); }),
      tmCaptureExtra([this] { tmCaptureExtra_Timer(); }),
      form_(makeWindow()),
      frameButtons((*form_)("frameButtons")),
      txtVSource((*form_)("txtVSource")),
      txtVFormat((*form_)("txtVFormat")),
      txtCamerName((*form_)("txtCamerName")),
      txtChannel((*form_)("txtChannel")),
      txtFineTune((*form_)("txtFineTune")),
      txtTFormat((*form_)("txtTFormat")),
      txtBrightness((*form_)("txtBrightness")),
      txtContrast((*form_)("txtContrast")),
      txtSaturation((*form_)("txtSaturation")),
      txtNbrToTake((*form_)("txtNbrToTake")),
      lblStatus((*form_)("lblStatus")),
      cboCameras((*form_)("cboCameras")),
      btnCapture((*form_)("btnCapture")),
      btnOk((*form_)("btnOk")),
      videoControl((*form_)("oWinTv")),
      module_(module) {
  // What the person does in the window comes back as these events.
  form_->onClick("btnConnect", [this](int32_t) { btnConnect_Click(); });
  form_->onClick("btnDisconnect", [this](int32_t) { btnDisconnect_Click(); });
  form_->onClick("btnReset", [this](int32_t) { btnReset_Click(); });
  form_->onClick("btnCapture", [this](int32_t) { btnCapture_Click(); });
  form_->onClick("btnOk", [this](int32_t) { btnOk_Click(); });
  form_->onClick("cboCameras", [this](int32_t) { cboCameras_Click(); });
  form_->onCloseRequest([this] {
    closeRequested();
    return true;
  });
  form_->setFrameSource(
      "oWinTv", [this](uint64_t after, ui::VideoImage& out) { return videoFrame(after, out); });
  // When the video gets focus, the settings are applied only for a valid camera name; otherwise
  // the bad name is logged. Either way the driver connects unless the window was unloaded
  // meanwhile.
  oWinTv->onGotFocus = [this] {
    auto keep = shared_from_this();
    PassOver pass;
    pass([&] {
      module_.writelog("WinTV got Focus - Setting Camera parameters", kLogDebug2);
      const std::string name = module_.gb().gsCameraName();
      if (cameraSelected(name)) {
        ResetCameraConfig();
      } else {
        module_.writelog("Camera not selected properly - " + name, kLogError);
      }
      if (!unloaded_) oWinTv->ConnectDriver();
    });
  };
  // Device errors and warnings are only logged; they neither stop a step nor change the status.
  oWinTv->onError = [this](int32_t code, const std::string& reason) {
    PassOver pass;
    pass([&] { module_.writelog("WinTV OCX error " + number(code), kLogError); });
    pass([&] { module_.writelog("Capture device: " + reason, kLogError); });
  };
  oWinTv->onWarning = [this](const std::string& text) {
    PassOver pass;
    pass([&] { module_.writelog("Capture device: " + text, kLogWarning); });
  };
}

frmPreview::~frmPreview() {
  // The host may still hold the window: nothing of it may reach this object any more, and the
  // window no longer holds the host.
  form_->clearHandlers();
  form_->setHost(nullptr);
}

// Mode 1 is the preview. The status label, boxes and Ok button are updated only then.
bool frmPreview::preview() {
  return module_.gb().gnMode() == 1;
}

// Must run inside a catch handler, because reportFailure reads the current error.
void frmPreview::stepFailed(const char* routine) {
  // The chain ends: no timer stays armed.
  tmFormTimer.setEnabled(false);
  tmCaptureImage.setEnabled(false);
  tmCaptureExtra.setEnabled(false);
  reportFailure(routine);
}

// The status is reset to 0 so the plug-in is not left busy. On a visible window, Ok is re-enabled
// so the person can still close it.
void frmPreview::reportFailure(const char* routine) {
  const AutomationError e = currentError();
  module_.ErrorReport(e.number(), e.description(), routine);
  PassOver pass;
  pass([&] { module_.setStatus(0); });
  if (visible()) btnOk.setEnabled(true);
}

void frmPreview::Load() {
  auto keep = shared_from_this();
  try {
    oWinTv->site().Visible = true;
    oWinTv->DisconnectDriver();
    module_.writelog("CapPreview Form Loaded", kLogDebug);
    // loaded_ is set before ResetCameraConfig, and gbSizeForm is cleared because the configured
    // size has just been applied.
    module_.gb().gbCapPreviewLoaded(true);
    oWinTv->putById(capture::kDispVideoOverlay, true);
    oWinTv->putById(capture::kDispApplySettings, int32_t{1});
    oWinTv->putById(capture::kDispScaleMode, int32_t{0});
    oWinTv->site().Width = PixelsToTwips(module_.gb().gnWidth());
    oWinTv->site().Height = PixelsToTwips(module_.gb().gnHeight());
    module_.gb().gbSizeForm(false);
    module_.writelog("WinTV OCX version " + oWinTv->ControlVersion(), kLogDebug);
    loaded_ = true;
    ResetCameraConfig();
    if (!unloaded_ && preview()) ResizeControls();
  } catch (...) {
    reportFailure("CapPreview-Form_Initialize()");
  }
}

// unloaded_ is set first, so a step still running sees it at its next check and stops without
// arming another timer.
void frmPreview::Unload() {
  unloaded_ = true;
  form_->Hide();
  tmFormTimer.setEnabled(false);
  tmCaptureImage.setEnabled(false);
  tmCaptureExtra.setEnabled(false);
  // The capture card is freed with the window.
  oWinTv->DisconnectDriver();
}

void frmPreview::Show() {
  form_->setHost(module_.host());
  form_->Show();
}

void frmPreview::Hide() {
  form_->Hide();
}

// The caller's last sequence is passed in through preview_. It answers false when latestFrame has
// nothing, and otherwise returns the frame's own sequence with a JPEG whose rows are width * 3
// bytes of BGR.
bool frmPreview::videoFrame(uint64_t after, ui::VideoImage& out) {
  preview_.sequence = after;
  if (!oWinTv->latestFrame(preview_)) return false;
  capture::BgrPicture picture{preview_.bgr.data(), preview_.width, preview_.height,
                              static_cast<size_t>(preview_.width) * 3};
  out.jpeg = capture::encodeJpeg(picture, kPreviewQuality);
  out.sequence = preview_.sequence;
  return true;
}

// The camera's device is chosen before any setting, so the settings reach that device. They are
// then applied in one go through kDispApplySettings. The settings are logged only when gnMsgLevel
// is below 2.
void frmPreview::ResetCameraConfig() {
  try {
    const SharedState& gb = module_.gb();
    module_.writelog("Entered ResetCameraConfig()", kLogDebug2);
    // The camera's own device (config/cameras.ini) takes the settings that follow.
    oWinTv->useCamera(gb.gsCameraName());
    using capture::VideoSetting;
    const int32_t format = gb.gnVideoFormat();
    oWinTv->setSetting(VideoSetting::Format, format);
    oWinTv->putById(capture::kDispFormatLock, int32_t{1});
    const int32_t source = gb.gnVideoSource();
    oWinTv->setSetting(VideoSetting::Source, source);
    const int32_t tuner = gb.gnTunerFormat();
    oWinTv->setSetting(VideoSetting::TunerFormat, tuner);
    const int32_t brightness = gb.gnBrightness();
    oWinTv->setSetting(VideoSetting::Brightness, brightness);
    const int32_t contrast = gb.gnContrast();
    oWinTv->setSetting(VideoSetting::Contrast, contrast);
    oWinTv->setSetting(VideoSetting::Hue, gb.gnHue());
    const int32_t saturation = gb.gnSaturation();
    oWinTv->setSetting(VideoSetting::Saturation, saturation);
    const int32_t channel = gb.gnChannel();
    oWinTv->setSetting(VideoSetting::Channel, channel);
    const int32_t fineTune = gb.glFineTune();
    oWinTv->setSetting(VideoSetting::FineTune, fineTune);
    oWinTv->putById(capture::kDispApplySettings, int32_t{1});
    oWinTv->site().Visible = true;
    if (gb.gnMsgLevel() < 2) {
      module_.writelog("Camera Settings: Brightness-" + number(brightness) + "  Contrast-" +
                           number(contrast) + "  Saturation-" + number(saturation) +
                           "  Video Source-" + number(source) + "  Channel-" + number(channel),
                       kLogDebug2);
    }
    // Preview only: the locked boxes mirror what was just applied, and the form is resized to fit.
    if (preview()) {
      txtChannel.setText(number(channel));
      txtFineTune.setText(number(fineTune));
      txtTFormat.setText(capture::tunerFormatName(tuner));
      txtVFormat.setText(capture::videoFormatName(format));
      txtVSource.setText(capture::videoSourceName(source));
      txtCamerName.setText(gb.gsCameraName());
      txtBrightness.setText(number(brightness));
      txtContrast.setText(number(contrast));
      txtSaturation.setText(number(saturation));
      txtNbrToTake.setText(number(gb.gnNumberOfImagesToTake()));
      repaint();
      ResizeControls();
    }
  } catch (...) {
    reportFailure("ResetCameraConfig()");
  }
}

// Form width is video width plus 500, never below 8700, and height is video height plus 1800. A
// 10000-wide video gives a 10500 form with the frame centred at (10500 - 8700) / 2 = 900; a
// 6000-wide video gives 8700 with the frame at 0.
void frmPreview::ResizeControls() {
  try {
    const double videoWidth = oWinTv->site().Width, videoHeight = oWinTv->site().Height;
    videoControl.setSize(static_cast<int32_t>(videoWidth), static_cast<int32_t>(videoHeight));
    double width = videoWidth + 500;
    const double height = videoHeight + 1800;
    if (width < 8700) width = 8700;
    form_->setSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    frameButtons.setLeft(static_cast<int32_t>((width - frameButtons.width()) / 2));
  } catch (...) {
    reportFailure("ResizeControls()");
  }
}

// Example: a set's first image at some second takes suffix 0 and records that base in the module.
// The next set's first image in the same second matches module_.lastBase and takes lastSuffix + 1,
// giving "~01" names. Its later images match setBase_ and keep suffix 1, giving "~01a". A
// different capture name gives a different base and starts at suffix 0. An image that crosses into
// the next second has a new base and is compared with the module's last base instead.
std::string frmPreview::imagePath(Date time, int32_t index, bool firstOfSet) {
  const SharedState& gb = module_.gb();
  PictureName picture{gb.gsCaptureFileName(), pictureStamp(time), index, 0};
  // A name that could lead out of the capture folder names no picture.
  if (const std::string fault = captureNameFault(picture.captureName); !fault.empty())
    raiseError(kErrInvalidCall, "Capture name '" + picture.captureName + "' refused: " + fault);
  const std::string directory = gb.gsCaptureDirectory();
  const std::string base = directory + picture.captureName + "_" + picture.stamp;
  // The images of a set share its suffix within a second; a set that starts in a second an
  // earlier set has used takes the next suffix, so its names sort after that set's.
  if (!firstOfSet && base == setBase_) {
    picture.suffix = setSuffix_;
  } else if (base == module_.lastBase) {
    picture.suffix = module_.lastSuffix + 1;
  }
  std::string path = directory + picture.fileName();
  // Existing files push the suffix up, but never past kLastPictureSuffix; at that bound the
  // returned path may name an existing file.
  while (APIFile::FileFound(path) && picture.suffix < kLastPictureSuffix) {
    ++picture.suffix;
    path = directory + picture.fileName();
  }
  setBase_ = base;
  setSuffix_ = picture.suffix;
  // The module's suffix only grows within one base, so a later set never reuses a suffix an
  // earlier set of that second took.
  if (base != module_.lastBase || picture.suffix > module_.lastSuffix) {
    module_.lastBase = base;
    module_.lastSuffix = picture.suffix;
  }
  return path;
}

// Gives nothing once the trigger has been cleared by the first picture. The action flag is set
// when a camera is provided and a pre-capture action is named.
std::optional<capture::SteadyTime> frmPreview::firstPictureMoment() {
  if (!trigger_) return std::nullopt;
  const SharedState& gb = module_.gb();
  const std::string camera = gb.gsCameraName();
  const bool action = gb.gbCameraProvided() && !gb.gsPreCaptureName().empty();
  return capture::firstPictureMoment(
      *trigger_, capture::AlwaysOnCameras(module_.services().home).preTrigger(camera), action);
}

bool frmPreview::annotationWanted() {
  const SharedState& gb = module_.gb();
  return gb.gnNameLoc() > -1 || gb.gnDateLoc() > -1 || gb.gnTimeLoc() > -1;
}

int16_t frmPreview::captureQuality() {
  // The annotation server saves the file again at the configured quality: take it whole.
  return annotationWanted() ? int16_t{100} : module_.gb().gnJPGQuality();
}

// Counts every annotation in gnImageUtilCount. gsLastImageFile must already name this image, since
// it is what the annotation server receives.
void frmPreview::annotate(Date time) {
  const SharedState& gb = module_.gb();
  gb.gnImageUtilCount(static_cast<int16_t>(gb.gnImageUtilCount() + 1));
  callMethod(module_.annotation(), "AddOverlay",
             {module_.host(), gb.object(), module_.gsLastImageFile, time});
}

// The unloaded_ checks follow the pre-capture action and ResetCameraConfig, because either can
// re-enter the host and release the window.
void frmPreview::tmFormTimer_Timer() {
  auto keep = shared_from_this();
  try {
    tmFormTimer.setEnabled(false);
    module_.writelog("Timer fired for Form Timer - Interval was:" + number(tmFormTimer.Interval),
                     kLogDebug2);
    const SharedState& gb = module_.gb();
    module_.runPreCaptureAction();
    if (unloaded_) return;
    ResetCameraConfig();
    if (unloaded_) return;
    // A pending size request is applied here, once, before connecting.
    if (gb.gbSizeForm()) {
      oWinTv->putById(capture::kDispScaleMode, int32_t{0});
      oWinTv->site().Width = PixelsToTwips(gb.gnWidth());
      oWinTv->site().Height = PixelsToTwips(gb.gnHeight());
      gb.gbSizeForm(false);
      if (preview()) ResizeControls();
    }
    oWinTv->ConnectDriver();
    oWinTv->putById(capture::kDispFreezeFrame, false);
    oWinTv->putById(capture::kDispVideoOverlay, true);
    module_.setStatus(5);
    // The reconnect path sets tmFormTimer.Interval to this same gnDelayAfterConnect.
    tmCaptureImage.Interval = gb.gnDelayAfterConnect();
    if (!unloaded_) tmCaptureImage.setEnabled(true);
  } catch (...) {
    stepFailed("tmFormTimer_Timer()");
  }
}

void frmPreview::tmCaptureImage_Timer() {
  auto keep = shared_from_this();
  try {
    tmCaptureImage.setEnabled(false);
    module_.writelog(
        "Timer fired for CaptureImageTimer - Interval was:" + number(tmCaptureImage.Interval),
        kLogDebug2);
    const SharedState& gb = module_.gb();
    // With no shared-state object, the step raises CaptureError and leaves the status unchanged.
    if (!gb) {
      PassOver pass;
      pass([&] { module_.writelog("Error - Data object not defined", kLogError); });
      if (CapError) CapError();
      return;
    }
    module_.writelog("Entered Capture Image for camera " + gb.gsCameraName() + " busy status is " +
                         number(gb.gnStatus()),
                     kLogDebug);
    // Without an override, the configured count replaces the current one, so 0 configured with 5
    // current yields 0. That is not above 1, so the set ends after one image.
    if (!gb.gbOverRideNbrImages()) gb.gnCurrentNumberOfImagesToTake(gb.gnNumberOfImagesToTake());
    if (preview()) {
      txtNbrToTake.setText(number(gb.gnCurrentNumberOfImagesToTake()));
      repaint();
    }
    lblStatus.setText("");

    // mnConnectTries is never reset in this code. The first three poor reads each re-arm
    // tmFormTimer for a full reconnect; the fourth poor read in the window's life ends the set
    // with status 0 and CaptureError. After that, every later poor read fails at once.
    if (oWinTv->SignalStatus() == capture::kSignalPoor) {
      ++mnConnectTries;
      if (mnConnectTries <= 3) {
        tmFormTimer.Interval = gb.gnDelayAfterConnect();
        module_.writelog("Trying reconnect - Poor picture signal: Video Source(" +
                             number(oWinTv->setting(capture::VideoSetting::Source)) + ") Format(" +
                             number(oWinTv->setting(capture::VideoSetting::Format)) + ")" +
                             " Channel(" + number(oWinTv->setting(capture::VideoSetting::Channel)) +
                             ")",
                         kLogError);
        if (!unloaded_) tmFormTimer.setEnabled(true);
        return;
      }
      module_.writelog("Tried to connect to drivers 3 times with no success - still bad picture",
                       kLogError);
      module_.setStatus(0);
      if (CapError) CapError();
      return;
    }

    // The set counter moves before the name is built, so the log names set n with its first path.
    gb.gnCapUtilCount(static_cast<int16_t>(gb.gnCapUtilCount() + 1));
    const Date time = module_.now();
    const std::string path = imagePath(time, 1, true);
    module_.writelog("Snapping Image set " + number(gb.gnCapUtilCount()) + " for " +
                         gb.gsCameraName() + " " + path,
                     kLogInfo);
    module_.gsLastImageFile = path;
    module_.setStatus(6);
    if (preview()) {
      lblStatus.setText("Capturing Image 1");
      lblStatus.setVisible(true);
      repaint();
    }
    const int16_t quality = captureQuality();
    // The first picture is of the set's moment; the others (and the next set, until its own
    // trigger) of their own time.
    oWinTv->setStillMoment(firstPictureMoment());
    trigger_.reset();
    oWinTv->CaptureStill(path, 2, 32, 64, quality);
    // A missing file gets exactly one retry with the same arguments, and the moment stays set for
    // it.
    if (!APIFile::FileFound(path)) oWinTv->CaptureStill(path, 2, 32, 64, quality);
    oWinTv->setStillMoment(std::nullopt);
    // After the retry also fails, the retry count grows and the driver disconnects. The status is
    // left at 6 and no extra timer is armed; only the CaptureError event reports it.
    if (!APIFile::FileFound(path)) {
      gb.gnCaptureRetryCount(static_cast<int16_t>(gb.gnCaptureRetryCount() + 1));
      const char* state = oWinTv->SignalStatus() == capture::kSignalGood ? "Good" : "Poor";
      module_.writelog("Initial image not properly created " + path + " - Image status " + state +
                           " - Retry Count " + number(gb.gnCaptureRetryCount()),
                       kLogError);
      oWinTv->DisconnectDriver();
      if (CapError) CapError();
      return;
    }
    if (annotationWanted()) {
      module_.setStatus(7);
      // Without an annotation object the set ends at status 0 with no finishSet, so no pruning and
      // no event.
      if (!module_.annotation()) {
        module_.writelog("oImage object not defined", kLogError);
        module_.setStatus(0);
        return;
      }
      annotate(time);
    }
    // The annotation call can release the window, and then the chain stops here.
    if (unloaded_) return;
    if (gb.gnCurrentNumberOfImagesToTake() > 1) {
      module_.writelog("Taking extra images at " + generalDateText(module_.now()), kLogDebug);
      mnImagesTaken = 1;
      module_.setStatus(8);
      tmCaptureExtra.Interval = gb.gnMsBetweenImages();
      if (!unloaded_) tmCaptureExtra.setEnabled(true);
    } else {
      finishSet();
    }
  } catch (...) {
    stepFailed("tmCaptureImage_Timer()");
  }
}

void frmPreview::tmCaptureExtra_Timer() {
  auto keep = shared_from_this();
  try {
    tmCaptureExtra.setEnabled(false);
    module_.writelog(
        "Timer fired for CaptureExtraImageTimer - Interval was:" + number(tmCaptureExtra.Interval),
        kLogDebug2);
    const SharedState& gb = module_.gb();
    // k counts the images of the set so far, this one included. Status 100 + k marks image k in
    // progress, and 300 + k marks that more follow.
    ++mnImagesTaken;
    const int16_t k = mnImagesTaken;
    const Date time = module_.now();
    module_.setStatus(toInteger(100.0 + k));
    if (preview()) {
      lblStatus.setText("Capturing Image " + number(k));
      repaint();
    }
    const std::string path = imagePath(time, k, false);
    module_.gsLastImageFile = path;
    module_.writelog("Taking extra picture " + path, kLogDebug);
    oWinTv->CaptureStill(path, 2, 32, 64, captureQuality());
    // A missing extra image is only logged, with no annotation; the set still goes on to its
    // count.
    if (APIFile::FileFound(path)) {
      if (annotationWanted()) {
        if (!module_.annotation()) {
          module_.writelog("oImage object not defined", kLogError);
          module_.setStatus(0);
          return;
        }
        annotate(time);
      }
    } else {
      const char* state = oWinTv->SignalStatus() == capture::kSignalGood ? "Good" : "Poor";
      module_.writelog("File not properly created " + path + " - Image status " + state, kLogError);
    }
    if (unloaded_) return;
    // With 3 to take: k = 2 sets 102, then 302, and re-arms with the unchanged Interval; k = 3
    // sets 103 and finishes.
    if (gb.gnCurrentNumberOfImagesToTake() != k) {
      module_.setStatus(toInteger(300.0 + k));
      tmCaptureExtra.setEnabled(true);
    } else {
      finishSet();
    }
  } catch (...) {
    stepFailed("tmCaptureExtra_Timer()");
  }
}

// In preview the driver stays connected and the window ready for another capture. Otherwise the
// driver disconnects and post-processing runs. Status 0 comes last, after every finishing call.
void frmPreview::finishSet() {
  module_.TrimFiles();
  module_.UpdateLastImageTaken();
  if (preview()) {
    lblStatus.setVisible(false);
    lblStatus.setText("");
    btnOk.setEnabled(true);
  } else {
    if (!unloaded_) oWinTv->DisconnectDriver();
    module_.CheckPostProcess();
  }
  module_.setStatus(0);
}

void frmPreview::btnConnect_Click() {
  auto keep = shared_from_this();
  ResetCameraConfig();
  if (unloaded_) return;
  oWinTv->putById(capture::kDispVideoOverlay, true);
  oWinTv->ConnectDriver();
}

void frmPreview::btnDisconnect_Click() {
  oWinTv->putById(capture::kDispVideoOverlay, true);
  oWinTv->DisconnectDriver();
}

void frmPreview::btnReset_Click() {
  auto keep = shared_from_this();
  ResetCameraConfig();
  module_.setStatus(0);
}

void frmPreview::btnCapture_Click() {
  auto keep = shared_from_this();
  const SharedState& gb = module_.gb();
  const int16_t status = gb.gnStatus();
  // Any non-zero status means a set is running, and the click is ignored.
  if (status > 0) {
    module_.writelog("Camera image taking process is still busy (Status " + number(status) +
                         " set at " + generalDateText(gb.gdtLastStatus()) +
                         ").  Snap request for camera Ignored",
                     kLogInfo);
    return;
  }
  module_.setStatus(1);
  setTrigger(module_.steadyNow());
  // A set takes 1 to 100 images, whatever the box holds; the box then shows the count taken.
  gb.gnCurrentNumberOfImagesToTake(boundedImageCount(val(txtNbrToTake.text())));
  // The override stops tmCaptureImage_Timer from replacing the count with the configured one. The
  // step is then called directly, with no connect step or delay before it.
  gb.gbOverRideNbrImages(true);
  btnOk.setEnabled(false);
  tmCaptureImage_Timer();
}

void frmPreview::btnOk_Click() {
  auto keep = shared_from_this();
  oWinTv->putById(capture::kDispVideoOverlay, true);
  oWinTv->DisconnectDriver();
  module_.setStatus(0);
  Hide();
  // Ok ends the preview with status 0 and raises CapPreviewDone.
  if (CapDone) CapDone();
}

void frmPreview::cboCameras_Click() {
  auto keep = shared_from_this();
  try {
    // Index 0 is the prompt entry, and a negative index means nothing is selected; neither
    // switches cameras.
    if (cboCameras.listIndex() <= 0) return;
    const std::string entry = cboCameras.selectedText();
    oWinTv->DisconnectDriver();
    module_.writelog("Request to switch to camera " + entry, kLogDebug2);
    if (CapCamSwitch) CapCamSwitch(entry);
  } catch (...) {
    reportFailure("CapPreview-cboCameras_Click()");
  }
}

void frmPreview::closeRequested() {
  // Shown on the host's pages over the window; with no host to show it, it is answered at once.
  form_->MsgBox("Please click the OK button");
}

void frmPreview::fillCameraList(const std::vector<std::string>& names) {
  cboCameras.clear();
  cboCameras.addItem("Select Camera to Switch to");
  // names[0] is not listed; index 0 holds the prompt that cboCameras_Click ignores.
  for (size_t i = 1; i < names.size(); ++i)
    cboCameras.addItem(names[i]);
  cboCameras.setListIndex(0);
}

}  // namespace sw::grabworks
