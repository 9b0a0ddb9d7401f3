/*
 * Keeps one CameraStream for each always-on camera of the cameras file and follows the file as it
 * changes. start() reloads once and then arms checkLater(), which re-arms the same timer after
 * every look. A look only reloads when the file's stamp (existence, write time, size) differs from
 * the one taken at the last reload. reload() reports new refusals, drops streams whose camera is
 * gone or changed, resizes the rings of those that stay, and opens a stream for each camera
 * without one.
 */
#include "camera_service/camera_service.h"

#include <algorithm>

#include "common/log.h"
#include "common/variant.h"
#include "platform/capture/camera_devices.h"

namespace sw::cameras {
namespace {

RingBounds ringFor(const capture::AlwaysOnCameras& cameras, const std::string& camera) {
  RingBounds bounds;
  const auto pre = std::chrono::milliseconds(cameras.preTrigger(camera).value_or(0));
  // The ring covers the pre-trigger plus the margin, never less than kRingSpan: a pre-trigger of
  // 9000 ms gives max(5000, 9000 + 1000) = 10000 ms, and none gives 5000 ms.
  bounds.span = std::max(kRingSpan, pre + kRingMargin);
  return bounds;
}

}  // namespace

CameraService::CameraService(CameraServiceOptions options) : options_(std::move(options)) {}

CameraService::~CameraService() {
  // The timer is stopped before the streams go, so its callback cannot reload into a service being
  // destroyed.
  checkTimer_.stop();
  streams_.clear();
}

void CameraService::start() {
  reload();
  checkLater();
}

void CameraService::checkLater() {
  checkTimer_.start(options_.configCheck, [this] {
    if (stamp() != seen_) reload();
    // Re-arms after each look, so checks keep coming every configCheck.
    checkLater();
  });
}

CameraService::FileStamp CameraService::stamp() const {
  const auto path = capture::CameraDevicesFile(options_.home).path();
  std::error_code ec;
  FileStamp s;
  s.changed = std::filesystem::last_write_time(path, ec);
  // A missing file gives the same stamp at every look, so it is reloaded once and not again until
  // it appears.
  if (ec) return s;
  s.size = std::filesystem::file_size(path, ec);
  // exists is true only when both the time and the size could be read.
  s.exists = !ec;
  return s;
}

void CameraService::reload() {
  // The stamp is taken before the file is read, so a write during the read shows as a new stamp
  // and is read at the next look.
  seen_ = stamp();
  const capture::AlwaysOnCameras cameras(options_.home);
  // A refusal is said once, not at every look at the file.
  if (cameras.refusals() != refusals_) {
    // Only refusals absent from the last list are logged; the list is then replaced, so a refusal
    // that goes and comes back is said again.
    for (const auto& why : cameras.refusals())
      if (std::find(refusals_.begin(), refusals_.end(), why) == refusals_.end() && options_.log)
        options_.log(kLogWarning, why);
    refusals_ = cameras.refusals();
  }
  // Streams whose camera has gone or changed close; the ring of one that stays follows its
  // pre-trigger.
  std::erase_if(streams_, [&](const std::unique_ptr<CameraStream>& s) {
    const capture::AlwaysOnCamera* now = cameras.find(s->camera().camera);
    // A camera whose entry differs in any way, such as its device, is closed here and reopened by
    // the loop below, since find() no longer finds it.
    const bool keep = now && *now == s->camera();
    if (!keep && options_.log)
      options_.log(kLogInfo, "Camera \"" + s->camera().camera + "\": " +
                                 (now ? "its device changed; opening it anew"
                                      : "no longer always-on; closed"));
    return !keep;
  });
  capture::DeviceEnvironment environment;
  environment.home = options_.home;
  environment.clock = options_.clock;
  environment.steadyNow = options_.steadyNow;
  for (const auto& camera : cameras.cameras()) {
    // find() ignores case, so a kept stream only has its ring bounds updated.
    if (CameraStream* stream = find(camera.camera)) {
      stream->setRingBounds(ringFor(cameras, camera.camera));
      continue;
    }
    streams_.push_back(std::make_unique<CameraStream>(
        camera, environment, options_.makeDevice, options_.log, ringFor(cameras, camera.camera)));
  }
}

CameraStream* CameraService::find(std::string_view camera) const {
  for (const auto& s : streams_)
    if (equalsIgnoreCase(s->camera().camera, camera)) return s.get();
  return nullptr;
}

// The pointers stay owned by streams_ and die when a later reload erases their stream.
std::vector<CameraStream*> CameraService::streams() const {
  std::vector<CameraStream*> out;
  for (const auto& s : streams_)
    out.push_back(s.get());
  return out;
}

}  // namespace sw::cameras
