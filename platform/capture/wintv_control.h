// The capture control of the capture window: the members the capture server calls, by name or
// by dispatch id, in front of the capture device that serves the current camera; its place in
// the window (the site: size in twips, a visibility flag, the focus); its got-focus and error
// events.
//
// The control chooses its device by camera name from config/cameras.ini (useCamera); a device
// string that cannot be served leaves the control on a device without picture, which reports a
// poor signal and writes no file, and raises the error event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/member_table.h"
#include "platform/capture/capture_device.h"

namespace sw::capture {

// Dispatch ids of the control's members.
enum DispatchId : int32_t {
  kDispCaptureStill = 0x60030018,
  kDispConnectDriver = 0x60030020,
  kDispDisconnectDriver = 0x60030021,
  kDispSignalStatus = 0x6803FFAF,
  kDispControlVersion = 0x6803FFB0,
  kDispVideoSource = 0x6803FFC1,
  kDispVideoFormat = 0x6803FFC4,
  kDispApplySettings = 0x6803FFC7,  // 1: the settings written so far take effect together
  kDispVideoOverlay = 0x6803FFC9,   // True: the live picture is shown in the control
  kDispFreezeFrame = 0x6803FFCA,    // True: the shown picture stands still
  kDispScaleMode = 0x6803FFCD,      // 0: the picture is scaled to the control's size
  kDispFormatLock = 0x6803FFD0,     // 1: the format just written is kept, not detected
  kDispTunerFormat = 0x6803FFD1,
  kDispFineTune = 0x6803FFD4,
  kDispChannel = 0x6803FFD5,
  kDispBrightness = 0x6803FFD6,
  kDispSaturation = 0x6803FFD7,
  kDispHue = 0x6803FFD8,
  kDispContrast = 0x6803FFD9,
};

// Screen dots per inch, both axes, and twips per inch.
inline constexpr int32_t kScreenDpi = 96;
inline constexpr int32_t kTwipsPerInch = 1440;

// A pixel count in twips: pixels x 1440 / dots per inch, rounded half to even.
int32_t PixelsToTwips(int32_t pixels, int32_t dpi = kScreenDpi);
// Twips back to whole pixels, rounded half to even.
int32_t TwipsToPixels(double twips, int32_t dpi = kScreenDpi);

class WinTvControl;

// The control's place in its window, as the window provides it.
class ControlSite {
 public:
  explicit ControlSite(WinTvControl& control) : control_(control) {}
  double Width = 0;   // twips
  double Height = 0;  // twips
  bool Visible = false;
  // Gives the control the input focus; its got-focus event follows.
  void SetFocus();
  bool hasFocus() const { return focus_; }

 private:
  WinTvControl& control_;
  bool focus_ = false;
};

class WinTvControl final : public AutomationObject<WinTvControl> {
 public:
  using DeviceFactory = std::function<std::unique_ptr<CaptureDevice>(
      std::string_view deviceString, const DeviceEnvironment&, std::string_view camera)>;

  // `factory` makes the devices; makeDevice when empty.
  explicit WinTvControl(DeviceEnvironment environment, DeviceFactory factory = {});
  ~WinTvControl() override;
  static const MemberTable<WinTvControl>& members();

  // Calls a member by its dispatch id; 438 for an id the control does not have.
  Variant invokeById(int32_t dispatchId, InvokeKind kind, Args& args);
  Variant getById(int32_t dispatchId);
  void putById(int32_t dispatchId, Variant value);
  // The member name of a dispatch id; empty when there is none.
  static std::string_view memberName(int32_t dispatchId);

  ControlSite& site() { return site_; }

  // Drives the device that config/cameras.ini names for `camera` (the synthetic device when
  // it names none). A new device takes the control's settings; the old one is disconnected.
  void useCamera(const std::string& camera);
  const std::string& camera() const { return camera_; }
  const std::string& deviceString() const { return deviceString_; }
  CaptureDevice& device();
  // The live picture for the preview: the device's newest frame when it is newer than
  // `frame.sequence` (see CaptureDevice::latestFrame); false without a device.
  bool latestFrame(VideoFrame& frame) { return device_ && device_->latestFrame(frame); }

  // Events.
  std::function<void()> onGotFocus;
  std::function<void(int32_t code, const std::string& reason)> onError;
  // What a device went on without (a control it lacks, a value it clamped): for the log.
  std::function<void(const std::string& text)> onWarning;

  // --- The members.
  void ConnectDriver();
  void DisconnectDriver();
  // Writes the current picture as a JPEG at `path` at `quality`; the three numbers between
  // are taken and not used. A picture the device cannot take writes no file. While a still
  // moment is set, the picture is the device's of that moment (see setStillMoment).
  void CaptureStill(const std::string& path, int32_t format, int32_t options, int32_t flags,
                    int32_t quality);
  int32_t SignalStatus();
  std::string ControlVersion();
  int32_t setting(VideoSetting which) const;
  void setSetting(VideoSetting which, int32_t value);

  // The moment the stills show from now on (the first picture of a set, from a camera whose
  // last seconds are kept); none, the default: the current picture.
  void setStillMoment(std::optional<SteadyTime> moment) { stillMoment_ = moment; }
  const std::optional<SteadyTime>& stillMoment() const { return stillMoment_; }

  int32_t ApplySettings = 0;
  bool VideoOverlay = false;
  bool FreezeFrame = false;
  int32_t ScaleMode = 0;
  int32_t FormatLock = 0;

  // Error codes of the error event.
  static constexpr int32_t kErrorNoDevice = 1;
  static constexpr int32_t kErrorConnect = 2;
  static constexpr int32_t kErrorCapture = 3;

 private:
  friend class ControlSite;
  void gotFocus();
  void raiseError(int32_t code, const std::string& reason);
  void applyFrameSize();

  DeviceEnvironment environment_;
  DeviceFactory factory_;
  ControlSite site_;
  std::string camera_;
  std::string deviceString_;
  std::unique_ptr<CaptureDevice> device_;
  std::optional<SteadyTime> stillMoment_;
  int32_t settings_[kVideoSettingCount] = {1, 1, 8, 4, 0, 128, 128, 128, 128};
};

}  // namespace sw::capture
