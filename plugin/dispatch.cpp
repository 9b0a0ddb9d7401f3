// Requests: motion reports, picture requests, camera switches, test snapshots, thumbnails and
// the preview, with the busy rule and the stuck-status fail-safe.
#include <cmath>

#include "common/conversions.h"
#include "common/error_styles.h"
#include "common/images_per_set.h"
#include "common/picture_name.h"
#include "plugin/hspi.h"

namespace sw {
namespace {

std::string statusText(const SharedState& gb) {
  return std::to_string(gb.gnStatus());
}

}  // namespace

bool hspi::busy() {
  return gb_.gnStatus() > 0;
}

void hspi::StatusFailSafe() {
  // Whole seconds; the millisecond rounding keeps a date's binary fraction from losing one.
  const double seconds =
      std::trunc(std::round(secondsBetween(gb_.gdtLastStatus(), now()) * 1000.0) / 1000.0);
  if (seconds < 0) {
    // The clock was set back (or local time left summer time) after the status was written:
    // the elapsed time says nothing, and left alone it would stay negative and keep the
    // status busy for as long as the clock was set back. Time the status from now instead;
    // a capture still running is not cut short, and a stuck status is reset one fail-safe
    // period later.
    writelog("Camera image taking process status time " + generalDateText(gb_.gdtLastStatus()) +
                 " lies ahead of the clock.  Busy Status " + statusText(gb_) + " timed from now.",
             kLogInfo);
    gb_.gdtLastStatus(now());
    return;
  }
  if (seconds > failSafeSeconds_) {
    writelog("Camera image taking process has been stuck at busy Status " + statusText(gb_) +
                 " for " + numberText(seconds) + ".  Reset to not busy.",
             kLogInfo);
    setStatus(0);
  }
}

void hspi::MotionDetected(const std::string& vsMotionSensor) {
  Check_Motion(vsMotionSensor);
}

void hspi::Check_Motion(const std::string& sensor) {
  stopAndReport(log_, "Check_Motion()", [&] {
    writelog("Entered Check_Motion for Motion Sensor " + sensor, kLogDebug);
    if (hs("DeviceValueByName", {std::string(kProductName) + " Main Alarm"}).toDouble() == 0) {
      return;
    }
    if (!zones_) raiseError(kErrObjectNotSet);
    std::shared_ptr<SecDevConfig> zone;
    for (const auto& [key, record] : *zones_) {
      if (record->devLocName == sensor) {
        zone = record;
        break;
      }
    }
    if (!zone) {
      writelog("Security zone not defined for Motion Sensor '" + sensor + "'", kLogDebug);
      return;
    }
    if (hs("DeviceValueByName", {std::string(kProductName) + " " + zone->devName}).toDouble() ==
        1) {
      writelog("Request to take picture using camera " + zone->devCamera, kLogDebug2);
      TakePicture(zone->devCamera);
    }
  });
}

void hspi::createAnnotationServer() {
  // Creating waits on the server, and meanwhile other requests run and may create it too: the
  // first object made is kept, and a later one is released (its process goes on serving the
  // kept one). Replacing the kept object would release it under the calls that use it.
  ObjectRef made = services_.servers->createObject(kAnnotationProgId, nullptr);
  if (!annotation_) annotation_ = std::move(made);
}

void hspi::createCaptureServer() {
  capture_ = services_.servers->createObject(kCaptureProgId, eventSink_);
}

void hspi::forgetEndedServers() {
  // A server whose process has gone (killed, crashed) counts as missing: the request starts a
  // new one instead of calling the dead one for ever.
  if (annotation_ && !services_.servers->running(kAnnotationProgId)) {
    annotation_.reset();
    writelog("Annotex is no longer running - a new one is started", kLogWarning);
  }
  if (capture_ && !services_.servers->running(kCaptureProgId)) {
    capture_.reset();
    writelog("Grabworks is no longer running - a new one is started", kLogWarning);
  }
}

void hspi::startMissingServers(StartLog startLog) {
  forgetEndedServers();
  if (!annotation_) {
    createAnnotationServer();
    if (startLog == StartLog::Logged) writelog("TakePicture - Starting Annotex", kLogDebug);
    gb_.gnImageUtilCount(0);
  }
  if (!capture_) {
    createCaptureServer();
    captureRestart_ = true;
    if (startLog == StartLog::Logged) writelog("TakePicture - Starting Grabworks", kLogDebug);
    gb_.gbSizeForm(true);
    gb_.gnCapUtilCount(0);
  }
}

void hspi::TakePicture(const std::string& sCamera, int16_t nNbrOfImages) {
  if (busy()) {
    writelog("Snapping process is still busy (Status " + statusText(gb_) + " @ " +
                 generalDateText(gb_.gdtLastStatus()) + ").  Request for camera " + sCamera +
                 " Ignored",
             kLogInfo);
    StatusFailSafe();
    return;
  }
  startMissingServers(StartLog::Logged);
  gb_.gnMode(0);
  StartTheSnap(sCamera, nNbrOfImages);
}

void hspi::StartTheSnap(const std::string& sCamera, int16_t nNbrOfImages) {
  stopAndReport(log_, "StartTheSnap()", [&] {
    if (busy()) {
      writelog("Camera image taking process is still busy (Status " + statusText(gb_) + " set at " +
                   generalDateText(gb_.gdtLastStatus()) + ").  Snap request for camera " + sCamera +
                   " Ignored",
               kLogInfo);
      StatusFailSafe();
      return;
    }
    gb_.gnPluginInActivityCount(0);
    gb_.gbCameraProvided(false);
    gb_.gbQuickSnap(true);
    if (!sCamera.empty()) {
      gb_.gbCameraProvided(true);
      if (gb_.gsCameraName() == sCamera && hs("isonbyname", {sCamera}).toBool()) {
        gb_.gnDelay(0);
        gb_.gbQuickSnap(true);
        LoadCameraSettings(FindCamera(sCamera));
      } else if (FindCamera(sCamera) == -1) {
        gb_.gsCameraName("Undefined");
        writelog("Camera device " + sCamera + " is invalid", kLogInfo);
        return;
      } else {
        gb_.gsCameraName(sCamera);
        camera_switch(sCamera);
        gb_.gbQuickSnap(false);
      }
    } else if (FindOnCamera() == 1) {
      LoadCameraSettings(FindCamera(gb_.gsCameraName()));
    }

    setStatus(2);
    gb_.gnCurrentNumberOfImagesToTake(gb_.gnNumberOfImagesToTake());
    gb_.gbOverRideNbrImages(false);
    if (nNbrOfImages > 0) {
      // A set takes at most 100 images, however many are asked for.
      const int16_t count = boundedImageCount(nNbrOfImages);
      if (count != nNbrOfImages) {
        writelog("Request for " + std::to_string(nNbrOfImages) + " images of camera " + sCamera +
                     " - " + std::to_string(count) + " are taken",
                 kLogWarning);
      }
      gb_.gnCurrentNumberOfImagesToTake(count);
      gb_.gbOverRideNbrImages(true);
    }
    writelog("StartTheSnap - Calling Grabworks", kLogDebug);
    startMissingServers(StartLog::Logged);
    callMethod(capture_, "TakePicture", {host_, state_, annotation_});
  });
}

void hspi::SwitchCamera(const std::string& vsCameraName) {
  PassOver pass;
  pass([&] { gb_.gnPluginInActivityCount(0); });
  pass([&] { gb_.gbNewCameraSelected(false); });
  if (vsCameraName.empty()) return;
  if (pass.value([&] { return busy(); }, false)) {
    pass([&] {
      writelog("Camera image taking process is still busy (Status " + statusText(gb_) + " set at " +
                   generalDateText(gb_.gdtLastStatus()) + ").  Request to switch to camera " +
                   vsCameraName + " Ignored",
               kLogInfo);
    });
    pass([&] { StatusFailSafe(); });
    return;
  }
  const bool ready = pass.value(
      [&] {
        return gb_.gsCameraName() == vsCameraName && hs("isonbyname", {vsCameraName}).toBool() &&
               !captureRestart_;
      },
      false);
  if (ready) {
    pass([&] { gb_.gbQuickSnap(true); });
    pass([&] { gb_.gnDelay(0); });
    if (pass.value([&] { return FindCamera(vsCameraName) == -1; }, false)) {
      pass([&] { gb_.gsCameraName("Undefined"); });
      pass([&] { writelog("Camera device " + vsCameraName + " is invalid", kLogInfo); });
    } else {
      pass([&] { LoadCameraSettings(FindCamera(vsCameraName)); });
    }
  } else {
    pass([&] { gb_.gbNewCameraSelected(true); });
    pass([&] { gb_.gbQuickSnap(false); });
    pass([&] { gb_.gsCameraName(vsCameraName); });
    pass([&] { camera_switch(vsCameraName); });
    pass([&] { captureRestart_ = false; });
  }
}

void hspi::SnapImage() {
  hs("writelog", {"Test", "Creating Component"});
  startMissingServers(StartLog::Quiet);
  callMethod(capture_, "TakePicture", {host_, state_, annotation_});
}

int32_t hspi::MakeThumb(const std::string& vsSourceFile, const std::string& vsDestThumb,
                        const Variant&, const Variant&, const Variant&, const Variant& vnFontSize) {
  int32_t result = 0;
  stopAndReport(log_, "MakeThumb()", [&] {
    forgetEndedServers();
    if (!annotation_) {
      createAnnotationServer();
      gb_.gnImageUtilCount(0);
    }
    gb_.gnImageUtilCount(toInteger(gb_.gnImageUtilCount() + 1.0));
    auto thumbSetting = [&](const char* key, const char* fallback) {
      return hs("GetIniSetting", {"Thumbs", key, fallback, gb_.gsIniFile()}).toInteger();
    };
    const int16_t width = thumbSetting("Width", "200");
    const int16_t height = thumbSetting("Height", "200");
    const int16_t quality = thumbSetting("Quality", "75");
    gb_.gnPluginInActivityCount(0);
    // A picture's own name, matched from its end: "_" in its folder or its capture name is no
    // reason to refuse it.
    if (PictureName::parsePath(vsSourceFile)) {
      result =
          callMethod(ObjectRef(annotation_), "MakeThumb",
                     {host_, state_, vsSourceFile, vsDestThumb, width, height, quality, vnFontSize})
              .toLong();
    } else {
      writelog("Make_Thumb - File name '" + vsSourceFile + "' is invalid", kLogError);
      result = 0;
    }
  });
  return result;
}

void hspi::previewRequest() {
  letPendingMessagesRun();
  forgetEndedServers();
  if (!annotation_) createAnnotationServer();
  if (!capture_) createCaptureServer();
  if (FindOnCamera() == 1) {
    LoadCameraSettings(FindCamera(gb_.gsCameraName()));
  } else {
    showMessage("Warning - did not find just one camera in ON state", MessageBoxIcon::Warning);
  }
  std::vector<std::string> names(static_cast<size_t>(std::max<int16_t>(cameraCount_, 0)) + 1);
  for (size_t i = 1; i < names.size() && i < cameras_.size(); ++i)
    names[i] = cameras_[i][2];
  captureRestart_ = true;
  gb_.gnPluginInActivityCount(0);
  gb_.gnImageUtilCount(0);
  gb_.gnCapUtilCount(0);
  gb_.gbSizeForm(true);
  gb_.gnMode(1);
  callMethod(capture_, "ShowCapPreview", {host_, state_, annotation_, names});
}

}  // namespace sw
