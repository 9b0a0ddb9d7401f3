#include "capture_server/frm_preview.h"

#include <cstdio>

#include "common/conversions.h"
#include "platform/capture/video_standards.h"

namespace sw::grabworks {
namespace {

using capture::PixelsToTwips;

bool cameraSelected(const std::string& name) {
  return name != "None" && name != "Multiple" && name != "Undefined";
}

std::string number(int64_t n) {
  return std::to_string(n);
}

}  // namespace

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
      module_(module) {
  txtNbrToTake = {"", true, true, 5280, 420, 495, 285};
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

frmPreview::~frmPreview() = default;

bool frmPreview::preview() {
  return module_.gb().gnMode() == 1;
}

void frmPreview::stepFailed(const char* routine) {
  // The chain ends: no timer stays armed.
  tmFormTimer.setEnabled(false);
  tmCaptureImage.setEnabled(false);
  tmCaptureExtra.setEnabled(false);
  reportFailure(routine);
}

void frmPreview::reportFailure(const char* routine) {
  const AutomationError e = currentError();
  module_.ErrorReport(e.number(), e.description(), routine);
  PassOver pass;
  pass([&] { module_.setStatus(0); });
  if (visible_) btnOk.enabled = true;
}

void frmPreview::Load() {
  auto keep = shared_from_this();
  try {
    oWinTv->site().Visible = true;
    oWinTv->DisconnectDriver();
    module_.writelog("CapPreview Form Loaded", kLogDebug);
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

void frmPreview::Unload() {
  unloaded_ = true;
  visible_ = false;
  tmFormTimer.setEnabled(false);
  tmCaptureImage.setEnabled(false);
  tmCaptureExtra.setEnabled(false);
  // The capture card is freed with the window.
  oWinTv->DisconnectDriver();
}

void frmPreview::Show() {
  visible_ = true;
}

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
    if (preview()) {
      txtChannel.text = number(channel);
      txtFineTune.text = number(fineTune);
      txtTFormat.text = capture::tunerFormatName(tuner);
      txtVFormat.text = capture::videoFormatName(format);
      txtVSource.text = capture::videoSourceName(source);
      txtCamerName.text = gb.gsCameraName();
      txtBrightness.text = number(brightness);
      txtContrast.text = number(contrast);
      txtSaturation.text = number(saturation);
      txtNbrToTake.text = number(gb.gnNumberOfImagesToTake());
      repaint();
      ResizeControls();
    }
  } catch (...) {
    reportFailure("ResetCameraConfig()");
  }
}

void frmPreview::ResizeControls() {
  try {
    Width = oWinTv->site().Width + 500;
    Height = oWinTv->site().Height + 1800;
    if (Width < 8700) Width = 8700;
    frameButtons.left = (Width - frameButtons.width) / 2;
  } catch (...) {
    reportFailure("ResizeControls()");
  }
}

std::string frmPreview::imagePath(Date time, const std::string& letter, bool firstOfSet) {
  const SharedState& gb = module_.gb();
  const std::string stamp = formatDate(time, "yyyy-mm-dd_Hh-Nn-Ss");
  const std::string base = gb.gsCaptureDirectory() + gb.gsCaptureFileName() + "_" + stamp;
  // The images of a set share its suffix within a second; a set that starts in a second an
  // earlier set has used takes the next suffix, so its names sort after that set's.
  int suffix = 0;
  if (!firstOfSet && base == setBase_) {
    suffix = setSuffix_;
  } else if (base == module_.lastBase) {
    suffix = module_.lastSuffix + 1;
  }
  auto candidate = [&](int n) {
    char tag[16] = "";
    if (n > 0) std::snprintf(tag, sizeof tag, "~%02d", n);
    return base + tag + letter + ".jpg";
  };
  std::string path = candidate(suffix);
  while (APIFile::FileFound(path) && suffix < 9999)
    path = candidate(++suffix);
  setBase_ = base;
  setSuffix_ = suffix;
  if (base != module_.lastBase || suffix > module_.lastSuffix) {
    module_.lastBase = base;
    module_.lastSuffix = suffix;
  }
  return path;
}

bool frmPreview::annotationWanted() {
  const SharedState& gb = module_.gb();
  return gb.gnNameLoc() > -1 || gb.gnDateLoc() > -1 || gb.gnTimeLoc() > -1;
}

int16_t frmPreview::captureQuality() {
  // The annotation server saves the file again at the configured quality: take it whole.
  return annotationWanted() ? int16_t{100} : module_.gb().gnJPGQuality();
}

void frmPreview::annotate(Date time) {
  const SharedState& gb = module_.gb();
  gb.gnImageUtilCount(static_cast<int16_t>(gb.gnImageUtilCount() + 1));
  callMethod(module_.annotation(), "AddOverlay",
             {module_.host(), gb.object(), module_.gsLastImageFile, time});
}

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
    if (!gb) {
      PassOver pass;
      pass([&] { module_.writelog("Error - Data object not defined", kLogError); });
      if (CapError) CapError();
      return;
    }
    module_.writelog("Entered Capture Image for camera " + gb.gsCameraName() +
                         " busy status is " + number(gb.gnStatus()),
                     kLogDebug);
    if (!gb.gbOverRideNbrImages()) gb.gnCurrentNumberOfImagesToTake(gb.gnNumberOfImagesToTake());
    if (preview()) {
      txtNbrToTake.text = number(gb.gnCurrentNumberOfImagesToTake());
      repaint();
    }
    lblStatus.text.clear();

    if (oWinTv->SignalStatus() == capture::kSignalPoor) {
      ++mnConnectTries;
      if (mnConnectTries <= 3) {
        tmFormTimer.Interval = gb.gnDelayAfterConnect();
        module_.writelog("Trying reconnect - Poor picture signal: Video Source(" +
                             number(oWinTv->setting(capture::VideoSetting::Source)) +
                             ") Format(" +
                             number(oWinTv->setting(capture::VideoSetting::Format)) + ")" +
                             " Channel(" +
                             number(oWinTv->setting(capture::VideoSetting::Channel)) + ")",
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

    gb.gnCapUtilCount(static_cast<int16_t>(gb.gnCapUtilCount() + 1));
    const Date time = module_.now();
    const std::string path = imagePath(time, imageLetter(1), true);
    module_.writelog("Snapping Image set " + number(gb.gnCapUtilCount()) + " for " +
                         gb.gsCameraName() + " " + path,
                     kLogInfo);
    module_.gsLastImageFile = path;
    module_.setStatus(6);
    if (preview()) {
      lblStatus.text = "Capturing Image 1";
      lblStatus.visible = true;
      repaint();
    }
    const int16_t quality = captureQuality();
    oWinTv->CaptureStill(path, 2, 32, 64, quality);
    if (!APIFile::FileFound(path)) oWinTv->CaptureStill(path, 2, 32, 64, quality);
    if (!APIFile::FileFound(path)) {
      gb.gnCaptureRetryCount(static_cast<int16_t>(gb.gnCaptureRetryCount() + 1));
      const char* state = oWinTv->SignalStatus() == capture::kSignalGood ? "Good" : "Poor";
      module_.writelog("Initial image not properly created " + path + " - Image status " +
                           state + " - Retry Count " + number(gb.gnCaptureRetryCount()),
                       kLogError);
      oWinTv->DisconnectDriver();
      if (CapError) CapError();
      return;
    }
    if (annotationWanted()) {
      module_.setStatus(7);
      if (!module_.annotation()) {
        module_.writelog("oImage object not defined", kLogError);
        module_.setStatus(0);
        return;
      }
      annotate(time);
    }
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
    module_.writelog("Timer fired for CaptureExtraImageTimer - Interval was:" +
                         number(tmCaptureExtra.Interval),
                     kLogDebug2);
    const SharedState& gb = module_.gb();
    ++mnImagesTaken;
    const int16_t k = mnImagesTaken;
    const Date time = module_.now();
    module_.setStatus(toInteger(100.0 + k));
    if (preview()) {
      lblStatus.text = "Capturing Image " + number(k);
      repaint();
    }
    const std::string path = imagePath(time, imageLetter(k), false);
    module_.gsLastImageFile = path;
    module_.writelog("Taking extra picture " + path, kLogDebug);
    oWinTv->CaptureStill(path, 2, 32, 64, captureQuality());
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
      module_.writelog("File not properly created " + path + " - Image status " + state,
                       kLogError);
    }
    if (unloaded_) return;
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

void frmPreview::finishSet() {
  module_.TrimFiles();
  module_.UpdateLastImageTaken();
  if (preview()) {
    lblStatus.visible = false;
    lblStatus.text.clear();
    btnOk.enabled = true;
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
  if (status > 0) {
    module_.writelog("Camera image taking process is still busy (Status " + number(status) +
                         " set at " + generalDateText(gb.gdtLastStatus()) +
                         ").  Snap request for camera Ignored",
                     kLogInfo);
    return;
  }
  module_.setStatus(1);
  gb.gnCurrentNumberOfImagesToTake(toInteger(val(txtNbrToTake.text)));
  gb.gbOverRideNbrImages(true);
  btnOk.enabled = false;
  tmCaptureImage_Timer();
}

void frmPreview::btnOk_Click() {
  auto keep = shared_from_this();
  oWinTv->putById(capture::kDispVideoOverlay, true);
  oWinTv->DisconnectDriver();
  module_.setStatus(0);
  Hide();
  if (CapDone) CapDone();
}

void frmPreview::cboCameras_Click() {
  auto keep = shared_from_this();
  try {
    if (cboCamerasIndex <= 0 || cboCamerasIndex >= static_cast<int32_t>(cboCamerasItems.size()))
      return;
    const std::string entry = cboCamerasItems[static_cast<size_t>(cboCamerasIndex)];
    oWinTv->DisconnectDriver();
    module_.writelog("Request to switch to camera " + entry, kLogDebug2);
    if (CapCamSwitch) CapCamSwitch(entry);
  } catch (...) {
    reportFailure("CapPreview-cboCameras_Click()");
  }
}

void frmPreview::closeRequested() {
  const std::string text = "Please click the OK button";
  if (messageBox) {
    messageBox(text);
  } else {
    PassOver pass;
    pass([&] { module_.writelog(text, kLogWarning); });
  }
}

void frmPreview::fillCameraList(const std::vector<std::string>& names) {
  cboCamerasItems.clear();
  cboCamerasItems.push_back("Select Camera to Switch to");
  for (size_t i = 1; i < names.size(); ++i)
    cboCamerasItems.push_back(names[i]);
  cboCamerasIndex = 0;
}

}  // namespace sw::grabworks
