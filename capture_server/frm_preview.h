// frmPreview: the capture window. It hosts the capture control and the three timers of the
// capture sequence in every mode; in a plug-in capture (gnMode 0) it is loaded and never shown,
// in preview mode (gnMode 1) it is shown with the current camera's settings, a camera list and
// its buttons. Its events (CapError, CapDone, CapCamSwitch) go to its CaptureUtil object.
//
// The sequence: TakePicture arms the form timer; its step (A) runs the pre-capture action,
// configures and connects the control; the capture-image step (B) checks the picture, takes and
// annotates the first image; the capture-extra step (C) takes the others; the last image
// finishes the set (D): retention, the last-image record, the post-capture action, status 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_server/grabworks_module.h"
#include "platform/broker/event_loop.h"
#include "platform/capture/wintv_control.h"
#include "platform/ui/form.h"

namespace sw::grabworks {

// A window timer: one interval, enabled or not; enabling it arms it once.
class FormTimer {
 public:
  explicit FormTimer(std::function<void()> onTimer) : onTimer_(std::move(onTimer)) {}
  int32_t Interval = 0;  // ms; 0 or less fires at the next turn of the loop
  bool Enabled() const { return enabled_; }
  void setEnabled(bool enabled);

 private:
  std::function<void()> onTimer_;
  bool enabled_ = false;
  broker::Timer timer_;
};

class frmPreview : public std::enable_shared_from_this<frmPreview> {
 public:
  frmPreview(GrabworksModule& module, const capture::DeviceEnvironment& devices,
             capture::WinTvControl::DeviceFactory deviceFactory = {});
  ~frmPreview();
  frmPreview(const frmPreview&) = delete;
  frmPreview& operator=(const frmPreview&) = delete;

  // Loading the window: configures the control. Errors are reported, never raised.
  void Load();
  bool loaded() const { return loaded_; }
  // Unloading: timers stop, the driver is released; a step running now stops at its next
  // look at the window.
  void Unload();
  bool unloaded() const { return unloaded_; }
  // Shown on the host's pages, through the host object of the latest request.
  void Show();
  void Hide();
  bool visible() const { return form_->visible(); }
  // The window as the host shows it.
  ui::Form& form() { return *form_; }
  const std::shared_ptr<ui::Form>& formObject() const { return form_; }

  // Camera configuration and layout.
  void ResetCameraConfig();
  void ResizeControls();

  // The three steps of the sequence, as their timers run them.
  void tmFormTimer_Timer();
  void tmCaptureImage_Timer();
  void tmCaptureExtra_Timer();

  // Preview controls.
  void btnConnect_Click();
  void btnDisconnect_Click();
  void btnReset_Click();
  void btnCapture_Click();
  void btnOk_Click();
  void cboCameras_Click();
  // The user closes the window from its title bar: refused with a message.
  void closeRequested();
  // The live picture for the video control, as JPEG: the device's newest frame when it is
  // newer than `after`.
  bool videoFrame(uint64_t after, ui::VideoImage& out);
  // The camera list: cleared, then "Select Camera to Switch to" and `names` from index 1.
  void fillCameraList(const std::vector<std::string>& names);
  // Gives the video control the focus (its got-focus handling configures and connects).
  void focusVideo() { oWinTv->site().SetFocus(); }
  // The moment the set asked for now is of (TakePicture's arrival, the Capture button's
  // click): its first picture shows it, from a camera whose last seconds are kept.
  void setTrigger(capture::SteadyTime trigger) { trigger_ = trigger; }

  // The window's events.
  std::function<void()> CapError;
  std::function<void()> CapDone;
  std::function<void(const std::string&)> CapCamSwitch;

  std::shared_ptr<capture::WinTvControl> oWinTv;
  FormTimer tmFormTimer;
  FormTimer tmCaptureImage;
  FormTimer tmCaptureExtra;
  int16_t mnImagesTaken = 0;
  int16_t mnConnectTries = 0;

  // The window and its own controls.
  std::shared_ptr<ui::Form> form_;
  ui::Control& frameButtons;
  ui::Control &txtVSource, &txtVFormat, &txtCamerName, &txtChannel, &txtFineTune, &txtTFormat,
      &txtBrightness, &txtContrast, &txtSaturation, &txtNbrToTake;
  ui::Control& lblStatus;
  ui::Control& cboCameras;
  ui::Control& btnCapture;
  ui::Control& btnOk;
  ui::Control& videoControl;  // where oWinTv's picture shows
  int32_t repaints = 0;       // how often a control was asked to repaint at once

 private:
  // The path of image `index` of the set, taken at `time`. A set never writes over an image
  // of an earlier set taken in the same second: it adds a suffix ("~01") to its stamp.
  std::string imagePath(Date time, int32_t index, bool firstOfSet);
  // What the first still of the set shows: the trigger less the camera's pre-trigger, or the
  // picture of now (see capture::firstPictureMoment).
  std::optional<capture::SteadyTime> firstPictureMoment();
  int16_t captureQuality();
  bool annotationWanted();
  void annotate(Date time);
  void finishSet();
  // An unexpected error (inside a catch): its report, status 0, Ok enabled when the window
  // shows. A step's error also ends the chain.
  void reportFailure(const char* routine);
  void stepFailed(const char* routine);
  bool preview();
  void repaint() { ++repaints; }

  GrabworksModule& module_;
  bool loaded_ = false;
  bool unloaded_ = false;
  capture::VideoFrame preview_;  // the newest frame shown, its buffer kept
  std::optional<capture::SteadyTime> trigger_;
  // The name without suffix and letter, and the suffix, of the set's previous image.
  std::string setBase_;
  int setSuffix_ = 0;
};

}  // namespace sw::grabworks
