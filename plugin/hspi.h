// hspi: the plug-in object the home-automation host creates and drives. One per process; it
// owns the shared state, the zone list, the camera table and the two server objects.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/api_file.h"
#include "common/hc_data.h"
#include "common/keyed_collection.h"
#include "common/log.h"
#include "common/member_table.h"
#include "common/str_concat.h"
#include "plugin/plugin_services.h"
#include "plugin/sec_dev_config.h"

namespace sw {

// One row of the camera table: 19 text fields (house code, unit, name, status, device string,
// non-standard flag, then the video settings in the order of the CameraSettings records).
using CameraRow = std::array<std::string, 19>;
using ZoneList = KeyedCollection<std::shared_ptr<SecDevConfig>>;

inline constexpr const char* kProductName = "Snapwatch";
inline constexpr const char* kAppTitle = "hspi_Snapwatch";
inline constexpr const char* kCaptureProgId = "Grabworks.CaptureUtil";
inline constexpr const char* kAnnotationProgId = "Annotex.ImageUtil";

class hspi final : public AutomationObject<hspi> {
 public:
  // Creates the object and runs its creation steps.
  static std::shared_ptr<hspi> create(PluginServices services);
  ~hspi() override;
  static const MemberTable<hspi>& members();

  // Public members, in interface order.
  int16_t CaptureRetryCount();
  int16_t CaptureStatus();
  void ReleaseWinTV();
  void TerminatePlugin();
  void TerminateUtilities();
  void TakePicture(const std::string& sCamera = {}, int16_t nNbrOfImages = 0);
  void MotionDetected(const std::string& vsMotionSensor);
  void SwitchCamera(const std::string& vsCameraName);
  int32_t MakeThumb(const std::string& vsSourceFile, const std::string& vsDestThumb,
                    const Variant& vnNameLoc, const Variant& vnDateLoc, const Variant& vnTimeLoc,
                    const Variant& vnFontSize);
  int32_t Capabilities();
  std::string name();
  int16_t InterfaceStatus();
  Variant RegisterCallback(const ObjectRef& frm);
  std::string InitIO(int32_t port);
  void ShutdownIO();
  void ConfigIO();
  void ConfigX10();
  void SetIO();
  Variant ShutDownX10();
  std::string InitX10(const Variant& port);
  void Exec();
  Variant ExecWait();
  void HSEvent(const Args& parms);
  std::string Version();
  void SelectMenu(const std::string& sMenuName);
  void SnapImage();

  // Handlers of the capture server's events.
  void oCapture_CaptureError();
  void oCapture_CapPreviewDone();
  void oCapture_CapCameraSwitch(const std::string& CamName);

  // Module routines, reached by the settings dialog as well.
  std::string GetHSPISetting(const std::string& section, const std::string& key,
                             const std::string& fallback);
  void SaveHSPISetting(const std::string& section, const std::string& key,
                       const std::string& value);
  // Several settings written in one step: all of them or, when one cannot be written (it
  // would not be one line of its own, the file cannot be replaced), none; that failure is
  // raised to the caller.
  struct SettingEntry {
    std::string section, key, value;
  };
  void SaveHSPISettings(const std::vector<SettingEntry>& entries);
  void GetIniFileSettings();
  void InitDevices();
  void GetZoneAssignments();
  void GetCameraInfo();
  int16_t FindCamera(const std::string& name);
  void LoadCameraSettings(int32_t row);
  void camera_switch(const std::string& sCamera);
  bool DeviceCmdAndWait(const std::string& device, const std::string& kind,
                        const std::string& command, int16_t tries);
  int16_t FindOnCamera();
  std::string InitHW();
  void writelog(const std::string& message, int32_t level);
  void ErrorReport(int32_t number, const std::string& description, const std::string& routine);

  // Module state, for the settings dialog and tests.
  const SharedState& sharedState() const { return gb_; }
  const ObjectRef& hostObject() const { return host_; }
  const ObjectRef& callbackObject() const { return callback_; }
  const ObjectRef& captureServer() const { return capture_; }
  const ObjectRef& annotationServer() const { return annotation_; }
  ZoneList* zoneList() { return zones_.get(); }
  ZoneList* dialogZoneList() { return dialogZones_.get(); }
  std::vector<CameraRow>& cameraTable() { return cameras_; }
  int16_t cameraCount() const { return cameraCount_; }
  void setCameraCount(int16_t count) { cameraCount_ = count; }
  // The settings dialog replaces the zone list (Cancel) and sets the module settings it edits.
  void setZoneList(std::unique_ptr<ZoneList> zones) { zones_ = std::move(zones); }
  const std::string& houseCode() const { return houseCode_; }
  const std::string& cameraDeviceType() const { return cameraDeviceType_; }
  void setCameraDeviceType(std::string type) { cameraDeviceType_ = std::move(type); }
  const std::string& motionSensorDeviceType() const { return msDeviceType_; }
  void setMotionSensorDeviceType(std::string type) { msDeviceType_ = std::move(type); }
  int16_t failSafeSeconds() const { return failSafeSeconds_; }
  void setFailSafeSeconds(int16_t seconds) { failSafeSeconds_ = seconds; }
  int16_t zoneCount() const { return zoneCount_; }
  bool captureRestart() const { return captureRestart_; }
  const std::filesystem::path& settingsPath() const { return iniPath_; }
  const std::string& deviceValues() const { return deviceValues_; }

 private:
  explicit hspi(PluginServices services);
  void initialize();
  void endOfObject();

  Variant hs(std::string_view member, Args args = {});
  Date now() const { return services_.clock->now(); }
  void setStatus(int16_t status);
  bool busy();
  void StatusFailSafe();
  void StartTheSnap(const std::string& sCamera, int16_t nNbrOfImages);
  void Check_Motion(const std::string& sensor);
  void previewRequest();
  // Camera rows are reached again after every call that lets other calls run (a host call, a
  // log line): the settings dialog may reload the table meanwhile. No reference into the
  // table is kept across such a call; a routine works on a copy of the row.
  CameraRow cameraRow(int32_t row) const;  // a copy; raises 9 outside the table
  CameraRow& cameraRowAt(int32_t row);     // raises 9 outside the table
  // The row that holds camera `name` now: `row` if it still does, else its row in a table
  // reloaded meanwhile; -1 when it is gone.
  int32_t rowAgain(int32_t row, const std::string& name);
  // Reads the camera's device string and status from the host into `row` (a copy of row `i`)
  // and into the table.
  void refreshCameraRow(int32_t i, CameraRow& row);
  std::string cameraLine(const CameraRow& row) const;
  void fieldsFromSharedState(CameraRow& row);
  void createAnnotationServer();
  void createCaptureServer();
  // Creates whichever server is not running, with the counters and flags a new server starts
  // with; the request paths log each start, SnapImage does not.
  enum class StartLog { Quiet, Logged };
  void startMissingServers(StartLog startLog);
  void forgetEndedServers();
  void ensureServersForRequest();
  void letPendingMessagesRun();
  void showMessage(const std::string& text, MessageBoxIcon icon);

  PluginServices services_;
  Log log_ = Log::forPlugin();
  ObjectRef state_;
  SharedState gb_;
  ObjectRef callback_;
  ObjectRef host_;
  ObjectRef capture_;
  ObjectRef annotation_;
  ObjectRef eventSink_;
  bool captureRestart_ = false;
  bool ioStarted_ = false;
  bool x10Started_ = false;
  bool ended_ = false;
  std::filesystem::path iniPath_;
  std::string deviceValues_;
  int16_t zoneCount_ = 0;
  std::unique_ptr<ZoneList> zones_;
  std::unique_ptr<ZoneList> dialogZones_;  // the settings dialog's working list
  std::vector<CameraRow> cameras_;
  int16_t cameraCount_ = 0;
  // Loads of the zone list and of the camera table begun so far. A load that finds the number
  // moved on after a call that let other calls run has been overtaken by a newer load, whose
  // result stands.
  uint32_t zoneLoads_ = 0;
  uint32_t cameraLoads_ = 0;
  std::string houseCode_;
  std::string cameraDeviceType_;
  std::string msDeviceType_;
  int16_t failSafeSeconds_ = 0;
  std::unique_ptr<strConcat> builder_;
  std::unique_ptr<APIFile> fileOps_;
};

}  // namespace sw
