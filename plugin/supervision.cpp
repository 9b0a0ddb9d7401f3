// Supervision of the capture and annotation servers: the watchdog of the host's name poll,
// the release members and the handlers of the capture server's events.
#include <cstdint>
#include <limits>

#include "common/conversions.h"
#include "common/error_styles.h"
#include "plugin/hspi.h"

namespace sw {

std::string hspi::name() {
  // The host keeps asking for the name; it stays the same when the watchdog fails.
  const std::string result = kProductName;
  stopAndReport(log_, "name()", [&] {
    // Idle polls are counted up to the largest Integer and held there: 32,767 polls are about
    // 18 hours at a two-second poll, and an overflow would stop every poll before the
    // replacement steps. The count is only logged and cleared, so the ceiling changes nothing
    // else.
    const int16_t polls = gb_.gnPluginInActivityCount();
    gb_.gnPluginInActivityCount(
        polls < std::numeric_limits<int16_t>::max() ? static_cast<int16_t>(polls + 1) : polls);
    writelog("Entered name() function -- PluginInActivity Count:" +
                 std::to_string(gb_.gnPluginInActivityCount()) +
                 "  Grabworks Activity Count:" + std::to_string(gb_.gnCapUtilCount()) +
                 "  Annotex Activity Count:" + std::to_string(gb_.gnImageUtilCount()) +
                 "  Grabworks active:" + booleanText(capture_ != nullptr) +
                 "/Status:" + std::to_string(gb_.gnStatus()),
             kLogDebug);
    if (gb_.gnImageUtilCount() > gb_.gnImageUtilResetCount() && gb_.gnStatus() == 0) {
      if (capture_) callMethod(capture_, "ReleaseAnnotex");
      writelog("Reset Annotex -- PluginInActivity Count:" +
                   std::to_string(gb_.gnPluginInActivityCount()) +
                   "  Annotex Activity Count:" + std::to_string(gb_.gnImageUtilCount()),
               kLogInfo);
      annotation_.reset();
      gb_.gnPluginInActivityCount(0);
      gb_.gnImageUtilCount(0);
    }
    if (gb_.gnCapUtilResetCount() > 0 && gb_.gnCapUtilCount() > gb_.gnCapUtilResetCount() &&
        gb_.gnStatus() == 0) {
      gb_.gnPluginInActivityCount(0);
      // An event handler may have dropped the server already; its count still has to go.
      if (capture_) callMethod(capture_, "ReleaseWinTV");
      capture_.reset();
      gb_.gbSizeForm(true);
      writelog("Reset Grabworks -- PluginInActivity Count:" +
                   std::to_string(gb_.gnPluginInActivityCount()) +
                   "  Grabworks Activity Count:" + std::to_string(gb_.gnCapUtilCount()),
               kLogInfo);
      gb_.gnCapUtilCount(0);
    }
  });
  return result;
}

void hspi::ReleaseWinTV() {
  if (capture_) {
    callMethod(capture_, "ReleaseWinTV");
    gb_.gbSizeForm(true);
  }
}

void hspi::TerminateUtilities() {
  PassOver pass;
  pass([&] { annotation_.reset(); });
  // A server that is not held is passed over, as a failing call on it would be.
  pass([&] {
    if (capture_) callMethod(capture_, "ReleaseWinTV");
  });
  pass([&] { capture_.reset(); });
  pass([&] { gb_.gbSizeForm(true); });
  pass([&] { setStatus(0); });
  pass([&] { gb_.gnCapUtilCount(0); });
  pass([&] { gb_.gnImageUtilCount(0); });
  pass([&] { gb_.gnPluginInActivityCount(0); });
}

void hspi::oCapture_CaptureError() {
  // The handler may end this object's process; keep the object alive until it returns.
  std::shared_ptr<hspi> self = std::static_pointer_cast<hspi>(shared_from_this());
  stopAndReport(log_, "oCapture_CaptureError()", [&] {
    setStatus(0);
    writelog("oCapture_CaptureError - shuting down utilities - Retry Count is " +
                 std::to_string(gb_.gnCaptureRetryCount()),
             kLogInfo);
    callMethod(capture_, "ReleaseAnnotex");
    annotation_.reset();
    callMethod(capture_, "ReleaseWinTV");
    capture_.reset();
    gb_.gbSizeForm(true);
    if (gb_.gnCaptureRetryCount() > 3) {
      gb_.gnCaptureRetryCount(0);
      writelog(
          "Three failed attempts to recover from not properly creating file - Restarting Plugin",
          kLogError);
      hs("waitsecs", {int32_t{1}});
      endOfObject();
    }
  });
}

void hspi::oCapture_CapPreviewDone() {
  writelog("CapPreview Unloaded - Unloading Utilities", kLogDebug2);
  annotation_.reset();
  callMethod(capture_, "ReleaseWinTV");
  callMethod(capture_, "ReleaseAnnotex");
  capture_.reset();
  gb_.gbSizeForm(true);
  gb_.gbCapPreviewLoaded(false);
}

void hspi::oCapture_CapCameraSwitch(const std::string& CamName) {
  stopAndReport(log_, "oCapture_CapCameraSwitch()", [&] {
    setStatus(0);
    SwitchCamera(CamName);
    SelectMenu("Snapwatch CapPreview");
  });
}

}  // namespace sw
