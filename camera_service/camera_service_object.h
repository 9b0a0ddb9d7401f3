// The camera service's object, Snapwatch.CameraService, as its clients reach it through the
// object broker: the always-on cameras, each one's state, and its frames as JPEG (the text of a
// value carries bytes) with their arrival time in microseconds of the monotonic clock, as text.
//
//   Cameras()                        -> the always-on cameras' names
//   CameraState(camera)              -> [state, newest frame's time or "", width, height, why,
//                                        frames kept, bytes kept]; state "opening", "streaming"
//                                        or "waiting"
//   FrameNear(camera, time)          -> [time, width, height, jpeg] of the frame kept nearest
//                                        `time`; [] when none is kept
//   NewestFrame(camera, after)       -> the same for the newest frame when it came after `after`
//                                        ("" or "0": any); [] when there is none newer
//   NewestFrames(cameras, afters)    -> the same for several cameras at once, one call for a
//                                        grid of them: [camera, time, width, height, jpeg, ...]
//                                        for each camera that has a newer frame
// A camera that is not always-on here raises 5 ("Camera "X" is not always-on").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "camera_service/camera_service.h"
#include "common/member_table.h"

namespace sw::cameras {

class CameraServiceObject final : public AutomationObject<CameraServiceObject> {
 public:
  explicit CameraServiceObject(std::shared_ptr<CameraService> service)
      : service_(std::move(service)) {}
  static const MemberTable<CameraServiceObject>& members();

  std::vector<std::string> Cameras() const;
  std::vector<std::string> CameraState(const std::string& camera) const;
  std::vector<std::string> FrameNear(const std::string& camera, const std::string& time) const;
  std::vector<std::string> NewestFrame(const std::string& camera, const std::string& after) const;
  std::vector<std::string> NewestFrames(const std::vector<std::string>& cameras,
                                        const std::vector<std::string>& afters) const;

 private:
  CameraStream& stream(const std::string& camera) const;

  std::shared_ptr<CameraService> service_;
};

}  // namespace sw::cameras
