/*
 * Finds the video<N> nodes of a folder and, in number order, opens each, asks for its card,
 * driver, bus and capabilities and, for a capture node, its inputs, then closes it. A node that
 * cannot be opened or queried keeps its place with the reason. The list becomes console text in
 * which each input carries the VideoSource code that selects it.
 */
#include "platform/capture/video_device_list.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/capture/video_standards.h"

namespace sw::capture {
namespace {

// V4L2 text fields are fixed arrays with no terminator when full; strnlen stops at the array's
// end.
std::string text(const uint8_t* bytes, size_t size) {
  const auto* c = reinterpret_cast<const char*>(bytes);
  return std::string(c, strnlen(c, size));
}

// The number after "video", or -1 when the name is not a video node's.
long nodeNumber(const std::string& name) {
  // video0 gives 0 and video10 gives 10; plain video, videoX and vbi0 give -1.
  if (name.rfind("video", 0) != 0 || name.size() == 5) return -1;
  for (size_t i = 5; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return -1;
  return std::stol(name.substr(5));
}

}  // namespace

std::vector<VideoDeviceInfo> listVideoDevices(V4l2Io& io, const std::filesystem::path& folder) {
  std::vector<std::pair<long, std::filesystem::path>> nodes;
  std::error_code ec;
  // A missing or unreadable folder, or an error while reading it, ends the scan without raising,
  // leaving an empty or partial list.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const long n = nodeNumber(it->path().filename().string());
    if (n >= 0) nodes.emplace_back(n, it->path());
  }
  std::sort(nodes.begin(), nodes.end());

  std::vector<VideoDeviceInfo> out;
  for (const auto& [n, path] : nodes) {
    VideoDeviceInfo info;
    info.path = path.string();
    const int fd = io.open(info.path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
      info.error = errno == EACCES ? "permission denied (the user needs to be in the video group)"
                                   : std::strerror(errno);
      out.push_back(std::move(info));
      continue;
    }
    v4l2_capability cap{};
    if (xioctl(io, fd, VIDIOC_QUERYCAP, &cap) == 0) {
      info.card = text(cap.card, sizeof cap.card);
      info.driver = text(cap.driver, sizeof cap.driver);
      info.busInfo = text(cap.bus_info, sizeof cap.bus_info);
      const uint32_t caps =
          (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      info.capture = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
      if (info.capture) info.inputs = enumerateInputs(io, fd);
    } else {
      info.error = std::string("not a video device: ") + std::strerror(errno);
    }
    io.close(fd);
    out.push_back(std::move(info));
  }
  return out;
}

std::string formatVideoDeviceList(const std::vector<VideoDeviceInfo>& devices) {
  if (devices.empty()) return "No video devices (/dev/video*) on this machine.\n";
  std::string out;
  for (const auto& d : devices) {
    out += d.path;
    if (!d.error.empty()) {
      out += ": " + d.error + "\n";
      continue;
    }
    out += "  \"" + d.card + "\" (" + d.driver + (d.busInfo.empty() ? "" : ", " + d.busInfo) + ")";
    if (!d.capture) {
      out += "  not a capture node\n";
      continue;
    }
    out += "  device string v4l2:" + d.path + "\n";
    for (const auto& in : d.inputs) {
      out += "    input " + std::to_string(in.index) + ": " + in.name;
      // The VideoSource code that selects this input, if any does.
      for (int32_t code = 0; code <= 4; ++code) {
        if (inputForSource(d.inputs, code) == in.index) {
          out += "  (VideoSource " + std::to_string(code) + ", " + videoSourceName(code) + ")";
          break;
        }
      }
      out += "\n";
    }
  }
  return out;
}

std::string videoDeviceReport() {
  return formatVideoDeviceList(listVideoDevices(*libv4l2Io()));
}

}  // namespace sw::capture
