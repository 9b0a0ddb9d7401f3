// The cameras the camera service keeps open, and how far before the trigger a set's first
// picture looks: two sections of config/cameras.ini, read by the camera service (which
// streams) and by the capture server (which asks it for pictures) alike.
//
//   [AlwaysOn]              ; 1: the stream stays open, its last seconds kept
//   Outside Porch Cam=1     ; default 1 for url: cameras, 0 for the others
//   Attic=1                 ; a synthetic camera may be always-on too
//
//   [PreTrigger]            ; ms before the trigger that the first picture of a set shows
//   Outside Porch Cam=500   ; default 0
//
// A v4l2: node is always-on only when no other camera of [Devices] names the same node: a card
// shared by several cameras switches its input between them, so it cannot stream one of them
// all the time. Such an entry is refused with a sentence for the log.
//
//   AlwaysOnCameras cameras(home);
//   for (const auto& c : cameras.cameras()) ...       // what the service streams
//   if (const AlwaysOnCamera* c = cameras.find("Porch")) ...
//   auto moment = firstPictureMoment(trigger, cameras.preTrigger("Porch"), actionSet);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/capture/capture_device.h"

namespace sw::capture {

// The longest [PreTrigger]: a larger entry counts as this.
inline constexpr int32_t kMaxPreTriggerMs = 30000;

struct AlwaysOnCamera {
  std::string camera;      // as [Devices] or [AlwaysOn] spells it
  std::string device;      // its device string
  int32_t frameTimeoutMs;  // no frame within this time: the stream counts as down
  bool operator==(const AlwaysOnCamera&) const = default;
};

class AlwaysOnCameras {
 public:
  // Reads home/config/cameras.ini now; an absent file has no always-on camera.
  explicit AlwaysOnCameras(const std::filesystem::path& home);

  // The always-on cameras, in the order of [Devices], then those only [AlwaysOn] names.
  const std::vector<AlwaysOnCamera>& cameras() const { return cameras_; }
  // The always-on camera of that name (without regard to case); null when it is not one.
  const AlwaysOnCamera* find(std::string_view camera) const;
  // Why cameras asked to be always-on are not, one sentence each.
  const std::vector<std::string>& refusals() const { return refusals_; }
  // The camera's [PreTrigger] entry in ms (0 to kMaxPreTriggerMs); no value when it has none.
  std::optional<int32_t> preTrigger(std::string_view camera) const;

 private:
  std::vector<AlwaysOnCamera> cameras_;
  std::vector<std::string> refusals_;
  std::vector<std::pair<std::string, int32_t>> preTriggers_;
};

// The moment the first picture of a set shows: the trigger less the camera's pre-trigger. A
// camera with a pre-capture action (a light switched on first) keeps the picture taken after
// the action unless its pre-trigger is given: no value, the newest picture when it is taken.
std::optional<SteadyTime> firstPictureMoment(SteadyTime trigger,
                                             std::optional<int32_t> preTriggerMs,
                                             bool preCaptureAction);

}  // namespace sw::capture
