/*
 * Turns a device string into the CaptureDevice it names and opens nothing. Blanks are trimmed and
 * the kind is matched by a case-blind prefix. The rest of the string is checked for shape, and the
 * matching device is built. V4L2 and network devices get their settings from the camera file under
 * the environment's home; the synthetic device does not. A string that fits no kind, or fits one
 * badly, ends in refuse, which raises with the address passed through redactUrl.
 */
#include "platform/capture/capture_device.h"

#include <string>

#include "common/automation_error.h"
#include "common/conversions.h"
#include "common/variant.h"
#include "platform/capture/camera_devices.h"
#include "platform/capture/network_device.h"
#include "platform/capture/synthetic_device.h"
#include "platform/capture/url_redaction.h"
#include "platform/capture/v4l2_device.h"
#include "platform/capture/v4l2_io.h"

namespace sw::capture {
namespace {

// Only the first prefix.size() characters are compared, so "V4L2:/dev/video0" matches "v4l2:". A
// string shorter than the prefix never matches.
bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Marked noreturn so that makeDevice can end on a call to it with no return statement after it.
[[noreturn]] void refuse(std::string_view device, const std::string& why) {
  raiseError(kErrInvalidCall,
             "Capture device \"" + redactUrl(device) + "\" cannot be used: " + why +
                 " (known: synthetic, v4l2:/dev/videoN, url:rtsp://..., url:http://..., "
                 "url:file:/path)");
}

}  // namespace

std::unique_ptr<CaptureDevice> makeDevice(std::string_view deviceString,
                                          const DeviceEnvironment& environment,
                                          std::string_view label) {
  const std::string_view device = trimBlanks(deviceString);
  if (equalsIgnoreCase(device, "synthetic"))
    return std::make_unique<SyntheticDevice>(std::string(label), environment);
  // Read only after synthetic is ruled out, so the synthetic device never needs the camera file.
  const CameraDevicesFile file(environment.home);
  if (startsWithIgnoreCase(device, "v4l2:")) {
    // Blanks after the prefix are trimmed too. The path must be absolute, so "v4l2:video0" is
    // refused.
    const std::string path(trimBlanks(device.substr(5)));
    if (path.empty() || path.front() != '/')
      refuse(device, "a V4L2 device is the absolute path of its node, such as /dev/video0");
    return std::make_unique<V4l2Device>(path, environment, file.v4l2Settings(), libv4l2Io());
  }
  if (startsWithIgnoreCase(device, "url:")) {
    const std::string url(trimBlanks(device.substr(4)));
    const bool network =
        startsWithIgnoreCase(url, "rtsp://") || startsWithIgnoreCase(url, "rtsps://") ||
        startsWithIgnoreCase(url, "http://") || startsWithIgnoreCase(url, "https://");
    // A bare absolute path counts as a clip, just as a file: address does.
    const bool clip = startsWithIgnoreCase(url, "file:") || (!url.empty() && url.front() == '/');
    if (!network && !clip)
      refuse(device, "a camera address starts with rtsp://, rtsps://, http://, https:// or file:");
    const size_t host = url.find("://");
    if (network && (host + 3 >= url.size() || url[host + 3] == '/'))
      refuse(device, "the address names no host");
    return std::make_unique<NetworkDevice>(url, environment, file.networkSettings());
  }
  refuse(device, "unknown kind of device");
}

}  // namespace sw::capture
