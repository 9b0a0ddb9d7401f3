/*
 * Works out which cameras stay streaming, once, in the constructor. Candidates come from [Devices]
 * and then from names only [AlwaysOn] gives. Each is wanted by its [AlwaysOn] number or, without
 * one, by having a url: device. A wanted v4l2 node that another candidate also names is refused
 * with a sentence. Survivors take their frame timeout from [V4L2] or [Network]. [PreTrigger]
 * values are clamped and stored, and find and preTrigger search the stored lists without regard to
 * case. firstPictureMoment turns a trigger and pre-trigger into the moment of a set's first
 * picture.
 */
#include "platform/capture/always_on_cameras.h"

#include <algorithm>
#include <system_error>

#include "common/conversions.h"
#include "common/profile_file.h"
#include "common/variant.h"
#include "platform/capture/camera_devices.h"

namespace sw::capture {
namespace {

constexpr const char* kDevicesSection = "Devices";
constexpr const char* kAlwaysOnSection = "AlwaysOn";
constexpr const char* kPreTriggerSection = "PreTrigger";

bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

bool isV4l2(std::string_view device) {
  return startsWithIgnoreCase(trimBlanks(device), "v4l2:");
}

// The node a v4l2: device names, with links resolved: /dev/v4l/by-id/... and /dev/video0 may be
// the same card.
std::filesystem::path nodeOf(std::string_view device) {
  // After trimming, the five characters of "v4l2:" are dropped and the rest trimmed again, so
  // "v4l2: /dev/video0" names /dev/video0.
  const std::filesystem::path path(std::string(trimBlanks(trimBlanks(device).substr(5))));
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  // weakly_canonical resolves the links of the parts that exist. On error the path is only
  // normalised, so two links to one node may then compare unequal.
  return ec ? path.lexically_normal() : resolved;
}

struct Candidate {
  std::string camera;
  std::string device;
};

}  // namespace

AlwaysOnCameras::AlwaysOnCameras(const std::filesystem::path& home) {
  const CameraDevicesFile file(home);
  const ProfileDocument doc = ProfileFile(file.path()).load();
  // Every camera [Devices] names, then those only [AlwaysOn] names (they get the synthetic
  // device); a name given twice counts once.
  std::vector<Candidate> candidates;
  const auto known = [&](std::string_view camera) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const Candidate& c) { return equalsIgnoreCase(c.camera, camera); });
  };
  for (const auto& [camera, raw] : doc.entries(kDevicesSection)) {
    // The first spelling of a name wins; later entries differing only in case are skipped.
    if (camera.empty() || known(camera)) continue;
    const std::string device = doc.value(kDevicesSection, camera).value_or("");
    // An empty [Devices] value falls back to the synthetic device, as deviceFor does.
    candidates.push_back({camera, device.empty() ? std::string(kDefaultDevice) : device});
  }
  for (const auto& [camera, raw] : doc.entries(kAlwaysOnSection)) {
    if (!camera.empty() && !known(camera)) candidates.push_back({camera, kDefaultDevice});
  }

  const NetworkSettings network = file.networkSettings();
  const V4l2Settings v4l2 = file.v4l2Settings();
  for (const Candidate& c : candidates) {
    const auto entry = doc.value(kAlwaysOnSection, c.camera);
    // A non-blank [AlwaysOn] entry decides by its number; a missing or blank one leaves only url:
    // devices wanted.
    const bool wanted = entry && !trimBlanks(*entry).empty()
                            ? val(*entry) != 0
                            : startsWithIgnoreCase(trimBlanks(c.device), "url:");
    if (!wanted) continue;
    if (isV4l2(c.device)) {
      const auto node = nodeOf(c.device);
      // Searches every candidate, wanted or not. So Porch is refused when Hall names the same
      // node, even though Hall is not always-on.
      const auto other =
          std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& o) {
            return !equalsIgnoreCase(o.camera, c.camera) && isV4l2(o.device) &&
                   nodeOf(o.device) == node;
          });
      if (other != candidates.end()) {
        refusals_.push_back("Camera \"" + c.camera + "\" cannot be always-on: its device " +
                            node.string() + " is also the device of \"" + other->camera +
                            "\", and a shared card switches its input between cameras");
        continue;
      }
    }
    cameras_.push_back(
        {c.camera, c.device, isV4l2(c.device) ? v4l2.frameTimeoutMs : network.frameTimeoutMs});
  }

  for (const auto& [camera, raw] : doc.entries(kPreTriggerSection)) {
    const auto text = doc.value(kPreTriggerSection, camera);
    if (camera.empty() || !text || trimBlanks(*text).empty()) continue;
    // For example, -20 becomes 0 and 99999 becomes kMaxPreTriggerMs. Blank or missing entries were
    // skipped above, so they give no value.
    const double ms = std::clamp(val(*text), 0.0, double(kMaxPreTriggerMs));
    preTriggers_.emplace_back(camera, static_cast<int32_t>(ms));
  }
}

const AlwaysOnCamera* AlwaysOnCameras::find(std::string_view camera) const {
  for (const auto& c : cameras_)
    if (equalsIgnoreCase(c.camera, camera)) return &c;
  return nullptr;
}

std::optional<int32_t> AlwaysOnCameras::preTrigger(std::string_view camera) const {
  for (const auto& [name, ms] : preTriggers_)
    if (equalsIgnoreCase(name, camera)) return ms;
  return std::nullopt;
}

std::optional<SteadyTime> firstPictureMoment(SteadyTime trigger,
                                             std::optional<int32_t> preTriggerMs,
                                             bool preCaptureAction) {
  // An explicit pre-trigger, even 0, gives a fixed moment; only an action without one yields no
  // value.
  if (preCaptureAction && !preTriggerMs) return std::nullopt;
  return trigger - std::chrono::milliseconds(preTriggerMs.value_or(0));
}

}  // namespace sw::capture
