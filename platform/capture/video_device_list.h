// The video devices this machine has (/dev/video*), with their names and inputs, so that a
// user can write config/cameras.ini: snapwatch-host prints the report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/capture/v4l2_device.h"
#include "platform/capture/v4l2_io.h"

namespace sw::capture {

struct VideoDeviceInfo {
  std::string path;           // "/dev/video0"
  std::string card;           // "USB2.0 HD UVC WebCam"
  std::string driver;         // "uvcvideo"
  std::string busInfo;        // "usb-0000:00:14.0-6"
  bool capture = false;       // it streams video: the node to name in cameras.ini
  std::vector<VideoInput> inputs;
  std::string error;          // why it could not be asked (permission, busy); empty when asked
};

// The nodes "video<N>" of `folder`, in the order of N.
std::vector<VideoDeviceInfo> listVideoDevices(V4l2Io& io,
                                              const std::filesystem::path& folder = "/dev");

// The list as lines for a console: each node with its card, driver and whether it captures,
// each input with the VideoSource code that selects it, and the device string to use; a line
// saying so when there is none.
std::string formatVideoDeviceList(const std::vector<VideoDeviceInfo>& devices);

// What snapwatch-host prints: the report of this machine's devices through libv4l2.
std::string videoDeviceReport();

}  // namespace sw::capture
