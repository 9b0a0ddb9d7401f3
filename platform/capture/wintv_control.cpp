/*
 * Provides a control whose members are reached by name or by dispatch id and that drives one
 * CaptureDevice at a time. The device is made on first use by the factory, from the device string
 * CameraDevicesFile gives for the chosen camera. The video settings are kept in settings_ and
 * replayed onto each new device. Connect and capture failures are caught and passed to onError
 * with a code rather than thrown, and a device string the factory rejects is replaced by
 * UnavailableDevice, so later calls fail with the same reason.
 */
#include "platform/capture/wintv_control.h"

#include <array>
#include <cmath>
#include <utility>

#include "common/automation_error.h"
#include "common/conversions.h"
#include "platform/capture/camera_devices.h"

namespace sw::capture {
namespace {

// A device string that could not be served: connected, it shows no picture and writes nothing.
class UnavailableDevice final : public CaptureDevice {
 public:
  UnavailableDevice(std::string deviceString, std::string reason)
      : deviceString_(std::move(deviceString)), reason_(std::move(reason)) {}
  std::string name() const override { return deviceString_; }
  std::string version() const override { return "unavailable"; }
  void set(VideoSetting, int32_t) override {}
  int32_t get(VideoSetting) const override { return 0; }
  void setFrameSize(int32_t, int32_t) override {}
  // connect and captureStill raise the stored reason, so each later attempt says why the camera
  // could not be served; the other members do nothing.
  void connect() override { raiseError(kErrInvalidCall, reason_); }
  void disconnect() override {}
  bool connected() const override { return false; }
  int32_t signalStatus() override { return kSignalPoor; }
  void captureStill(const std::filesystem::path&, int32_t) override {
    raiseError(kErrInvalidCall, reason_);
  }

 private:
  std::string deviceString_;
  std::string reason_;
};

struct DispatchEntry {
  int32_t id;
  std::string_view name;
};
// Each id names an entry of the member table; invokeById goes through that name.
constexpr std::array<DispatchEntry, 19> kDispatch{{
    {kDispCaptureStill, "CaptureStill"},
    {kDispConnectDriver, "ConnectDriver"},
    {kDispDisconnectDriver, "DisconnectDriver"},
    {kDispSignalStatus, "SignalStatus"},
    {kDispControlVersion, "ControlVersion"},
    {kDispVideoSource, "VideoSource"},
    {kDispVideoFormat, "VideoFormat"},
    {kDispApplySettings, "ApplySettings"},
    {kDispVideoOverlay, "VideoOverlay"},
    {kDispFreezeFrame, "FreezeFrame"},
    {kDispScaleMode, "ScaleMode"},
    {kDispFormatLock, "FormatLock"},
    {kDispTunerFormat, "TunerFormat"},
    {kDispFineTune, "FineTune"},
    {kDispChannel, "Channel"},
    {kDispBrightness, "Brightness"},
    {kDispSaturation, "Saturation"},
    {kDispHue, "Hue"},
    {kDispContrast, "Contrast"},
}};

template <VideoSetting S>
Member<WinTvControl> settingMember(std::string_view name) {
  return accessor<WinTvControl>(
      name, [](WinTvControl& c, Args&) { return Variant(c.setting(S)); },
      [](WinTvControl& c, Args& a) {
        // A put carries its value as the last argument; setSetting both stores it and sends it to
        // the device.
        c.setSetting(S, a.back().toLong());
        return Variant();
      });
}

}  // namespace

int32_t PixelsToTwips(int32_t pixels, int32_t dpi) {
  // Pixels at `dpi` become twips as pixels * kTwipsPerInch / dpi, rounded with roundHalfEven and
  // narrowed with toLong; TwipsToPixels is the inverse, up to rounding.
  return toLong(roundHalfEven(static_cast<double>(pixels) * kTwipsPerInch / dpi));
}

int32_t TwipsToPixels(double twips, int32_t dpi) {
  return toLong(roundHalfEven(twips * dpi / kTwipsPerInch));
}

void ControlSite::SetFocus() {
  focus_ = true;
  control_.gotFocus();
}

WinTvControl::WinTvControl(DeviceEnvironment environment, DeviceFactory factory)
    : environment_(std::move(environment)),
      factory_(factory ? std::move(factory) : DeviceFactory(makeDevice)),
      site_(*this) {}

WinTvControl::~WinTvControl() {
  if (device_) {
    try {
      device_->disconnect();
    } catch (...) {
      // The control is going away; a device that fails to stop is freed all the same.
    }
  }
}

const MemberTable<WinTvControl>& WinTvControl::members() {
  using C = WinTvControl;
  // Built once, on the first call, and shared by every control.
  static const MemberTable<C> table{
      method<C>("ConnectDriver",
                [](C& c, Args&) {
                  c.ConnectDriver();
                  return Variant();
                }),
      method<C>("DisconnectDriver",
                [](C& c, Args&) {
                  c.DisconnectDriver();
                  return Variant();
                }),
      method<C>("CaptureStill",
                [](C& c, Args& a) {
                  c.CaptureStill(argument<std::string>(a, 0), argument<int32_t>(a, 1),
                                 argument<int32_t>(a, 2), argument<int32_t>(a, 3),
                                 argument<int32_t>(a, 4));
                  return Variant();
                }),
      getter<C>("SignalStatus", [](C& c, Args&) { return Variant(c.SignalStatus()); }),
      getter<C>("ControlVersion", [](C& c, Args&) { return Variant(c.ControlVersion()); }),
      settingMember<VideoSetting::Source>("VideoSource"),
      settingMember<VideoSetting::Format>("VideoFormat"),
      settingMember<VideoSetting::TunerFormat>("TunerFormat"),
      settingMember<VideoSetting::Channel>("Channel"),
      settingMember<VideoSetting::FineTune>("FineTune"),
      settingMember<VideoSetting::Brightness>("Brightness"),
      settingMember<VideoSetting::Contrast>("Contrast"),
      settingMember<VideoSetting::Hue>("Hue"),
      settingMember<VideoSetting::Saturation>("Saturation"),
      property<&C::FormatLock>("FormatLock"),
      property<&C::ApplySettings>("ApplySettings"),
      property<&C::ScaleMode>("ScaleMode"),
      property<&C::VideoOverlay>("VideoOverlay"),
      property<&C::FreezeFrame>("FreezeFrame"),
  };
  return table;
}

std::string_view WinTvControl::memberName(int32_t dispatchId) {
  for (const auto& e : kDispatch) {
    if (e.id == dispatchId) return e.name;
  }
  return {};
}

Variant WinTvControl::invokeById(int32_t dispatchId, InvokeKind kind, Args& args) {
  const std::string_view name = memberName(dispatchId);
  // An id missing from kDispatch raises kErrNotSupported.
  if (name.empty()) sw::raiseError(kErrNotSupported);
  return invoke(name, kind, args);
}

Variant WinTvControl::getById(int32_t dispatchId) {
  Args none;
  return invokeById(dispatchId, InvokeKind::Get, none);
}

void WinTvControl::putById(int32_t dispatchId, Variant value) {
  Args args{std::move(value)};
  invokeById(dispatchId, InvokeKind::Put, args);
}

void WinTvControl::gotFocus() {
  if (onGotFocus) onGotFocus();
}

void WinTvControl::raiseError(int32_t code, const std::string& reason) {
  if (onError) onError(code, reason);
}

void WinTvControl::useCamera(const std::string& camera) {
  std::string deviceString = CameraDevicesFile(environment_.home).deviceFor(camera);
  // The camera file is consulted on each call; only the same camera with the same device string
  // and an existing device is kept as it is.
  if (device_ && camera == camera_ && deviceString == deviceString_) return;
  if (device_) {
    // The old device is disconnected before it is freed and replaced.
    device_->disconnect();
    device_.reset();
  }
  camera_ = camera;
  deviceString_ = deviceString;
  DeviceEnvironment environment = environment_;
  // The lambda holds this and calls onWarning as it is when a warning arrives, so the device must
  // not outlive the control.
  environment.warn = [this](const std::string& text) {
    if (onWarning) onWarning(text);
  };
  try {
    device_ = factory_(deviceString_, environment, camera_);
  } catch (...) {
    // A factory failure leaves an UnavailableDevice, so device() does not call the factory again
    // for this camera; onError gets kErrorNoDevice with the camera named, and no settings are
    // replayed.
    const AutomationError e = currentError();
    device_ = std::make_unique<UnavailableDevice>(deviceString_, e.description());
    raiseError(kErrorNoDevice, "camera \"" + camera + "\": " + e.description());
    return;
  }
  // Replays every stored setting in enum order, so values put before the camera was chosen still
  // reach the new device.
  for (int i = 0; i < kVideoSettingCount; ++i)
    device_->set(static_cast<VideoSetting>(i), settings_[i]);
}

CaptureDevice& WinTvControl::device() {
  // Made on first use for the current camera.
  if (!device_) useCamera(camera_);
  return *device_;
}

void WinTvControl::applyFrameSize() {
  // The site's size is in twips; the device takes pixels.
  device().setFrameSize(TwipsToPixels(site_.Width), TwipsToPixels(site_.Height));
}

void WinTvControl::ConnectDriver() {
  try {
    // The frame size goes to the device before connect so it opens at the site's current size; any
    // failure reaches onError as kErrorConnect instead of being thrown.
    applyFrameSize();
    device().connect();
  } catch (...) {
    raiseError(kErrorConnect, currentError().description());
  }
}

void WinTvControl::DisconnectDriver() {
  // Nothing is caught here: a failure goes to the caller.
  device().disconnect();
}

void WinTvControl::CaptureStill(const std::string& path, int32_t, int32_t, int32_t,
                                int32_t quality) {
  try {
    applyFrameSize();
    // The three middle arguments are unused; with stillMoment_ set the still is of that moment
    // rather than the newest frame.
    if (stillMoment_) {
      device().captureStillOf(*stillMoment_, path, quality);
    } else {
      device().captureStill(path, quality);
    }
  } catch (...) {
    raiseError(kErrorCapture, currentError().description());
  }
}

int32_t WinTvControl::SignalStatus() {
  return device().signalStatus();
}

std::string WinTvControl::ControlVersion() {
  return device().version();
}

int32_t WinTvControl::setting(VideoSetting which) const {
  return settings_[static_cast<size_t>(which)];
}

void WinTvControl::setSetting(VideoSetting which, int32_t value) {
  // Stored first so a device made later gets it too; device() may create the device here.
  settings_[static_cast<size_t>(which)] = value;
  device().set(which, value);
}

}  // namespace sw::capture
