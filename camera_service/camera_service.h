// The camera service's cameras: a stream for each always-on camera of config/cameras.ini, kept
// in line with the file as it changes (a camera added, removed or given another device is
// opened, closed or opened anew), each with a ring long enough for its pre-trigger.
//
//   CameraService service({.home = home, .makeDevice = capture::makeDevice, .log = log});
//   service.start();                           // on the loop: the streams open
//   if (CameraStream* porch = service.find("Outside Porch Cam")) ...
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "camera_service/camera_stream.h"
#include "common/automation_date.h"
#include "platform/broker/event_loop.h"

namespace sw::cameras {

// The shortest ring: the last 5 s of each camera. A camera whose pre-trigger reaches further
// back keeps that much and a second more.
inline constexpr std::chrono::milliseconds kRingSpan{5000};
inline constexpr std::chrono::milliseconds kRingMargin{1000};
// How often config/cameras.ini is looked at for changes.
inline constexpr std::chrono::milliseconds kConfigCheck{2000};

struct CameraServiceOptions {
  std::filesystem::path home;
  DeviceMaker makeDevice;  // capture::makeDevice in the program
  ServiceLog log;
  const Clock* clock = nullptr;           // the synthetic picture's time stamp
  std::function<SteadyTime()> steadyNow;  // the steady clock when empty
  std::chrono::milliseconds configCheck = kConfigCheck;
};

class CameraService {
 public:
  explicit CameraService(CameraServiceOptions options);
  ~CameraService();
  CameraService(const CameraService&) = delete;
  CameraService& operator=(const CameraService&) = delete;

  // Reads config/cameras.ini, opens the streams, and looks at the file again every
  // configCheck from now on.
  void start();
  // Brings the streams in line with config/cameras.ini as it is now.
  void reload();

  // The stream of an always-on camera (without regard to case); null for any other camera.
  CameraStream* find(std::string_view camera) const;
  std::vector<CameraStream*> streams() const;

 private:
  struct FileStamp {
    bool exists = false;
    std::filesystem::file_time_type changed{};
    uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
  };
  FileStamp stamp() const;
  void checkLater();

  CameraServiceOptions options_;
  std::vector<std::unique_ptr<CameraStream>> streams_;
  std::vector<std::string> refusals_;
  FileStamp seen_;
  broker::Timer checkTimer_;
};

}  // namespace sw::cameras
