// The capture server's module state, shared by every object of the process: the objects the
// plug-in handed over (host, shared state, annotation server), the file operations, the string
// builder, the last image taken and the list of image names for pruning; and the module
// routines: the log, the status, retention and the capture actions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/api_file.h"
#include "common/automation_date.h"
#include "common/hc_data.h"
#include "common/log.h"
#include "common/str_concat.h"
#include "platform/capture/capture_device.h"
#include "platform/capture/wintv_control.h"

namespace sw::grabworks {

// One running process, as the retention step's report lists it.
struct ProcessInfo {
  std::string name;
  uint64_t residentBytes = 0;
};

// What the capture server reaches outside its own code. The program wires the real ones in
// main(); tests hand in their own.
struct GrabworksServices {
  const Clock* clock = nullptr;
  // "Let pending window messages run"; nothing when empty.
  std::function<void()> letPendingMessagesRun;
  // Ends the process at once (the end of the CaptureUtil object); nothing when empty.
  std::function<void()> endProcess;
  // The running processes with their resident sizes; the /proc reader when empty.
  std::function<std::vector<ProcessInfo>()> processes;
  // The home (config/cameras.ini) and the capture devices.
  std::filesystem::path home;
  capture::WinTvControl::DeviceFactory deviceFactory;
  // The monotonic clock: a set's trigger time, the age of frames; the steady clock when empty.
  std::function<capture::SteadyTime()> steadyNow;
  // The camera service's object (raises when it is not running); without it every camera is
  // opened here.
  std::function<ObjectRef()> cameraService;
};

// The processes of /proc: each one's command name and resident set size, by process id.
std::vector<ProcessInfo> readProcessList();

// The executable names the process report looks for, as one text.
inline constexpr const char* kProcessList = "hspi_Snapwatch.exe,Grabworks.exe,Annotex.exe";
// The host event that runs a post-capture script.
inline constexpr const char* kPostEventName = "Snapwatch_PostEvent";

class GrabworksModule : public ErrorReporter {
 public:
  explicit GrabworksModule(GrabworksServices services);

  const GrabworksServices& services() const { return services_; }
  // The current date and time in whole seconds, as the runtime's Now gives it: the capture
  // time in an image's name and caption is the second it was taken in.
  Date now() const;
  // The monotonic time: the same clock in every process of the machine.
  capture::SteadyTime steadyNow() const;
  void letPendingMessagesRun() const;

  // The objects of the latest request.
  const ObjectRef& host() const { return host_; }
  const SharedState& gb() const { return gb_; }
  const ObjectRef& annotation() const { return annotation_; }
  // Drops the held shared-state, host and annotation references, then holds the new ones.
  void holdObjects(ObjectRef host, ObjectRef state, ObjectRef annotation);
  void dropAnnotation() { annotation_.reset(); }
  // The end of the object: shared state, annotation, builder, file operations, host.
  void dropAll();

  void writelog(const std::string& message, int32_t level);
  void ErrorReport(int32_t number, const std::string& description,
                   const std::string& routine) override;
  // gnStatus with gdtLastStatus = now.
  void setStatus(int16_t status);

  // Retention and the last-image record, run when a set is complete.
  void TrimFiles();
  void UpdateLastImageTaken();
  // The pre-capture action (status 4, then the script or event); errors reach the caller.
  void runPreCaptureAction();
  // The post-capture action; errors are reported under "CheckPostProcess()".
  void CheckPostProcess();

  std::string gsLastImageFile;
  std::vector<std::string> gaImageFiles;  // from index 1; entry 0 is unused
  // The newest image name of this process without its suffix and letter (folder, capture name,
  // time stamp), and the highest suffix used with it.
  std::string lastBase;
  int lastSuffix = 0;

 private:
  GrabworksServices services_;
  Log log_ = Log::forCaptureServer();
  ObjectRef host_;
  SharedState gb_;
  ObjectRef annotation_;
  std::unique_ptr<APIFile> fileOps_;
  std::unique_ptr<strConcat> builder_;
};

}  // namespace sw::grabworks
