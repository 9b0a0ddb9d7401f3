// frmOptions: the plug-in's settings window "Snapwatch CapConfig". Four pages: the security
// zones and their host devices, the camera of each zone, the general options, and the cameras'
// video settings. It starts from the live shared state and the plug-in's zone list and camera
// table; OK writes them to the shared state, the settings file and the host's devices, Cancel
// reloads them. A fresh one is made for each request and shown modally.
//
// The window's work reaches the plug-in's module state again after every call that lets other
// calls run (a host call, a log line): another request may have reloaded the zone list or the
// camera table meanwhile. No reference into the camera table is kept across such a call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error_styles.h"
#include "platform/ui/form.h"
#include "plugin/hspi.h"
#include "plugin/plugin_services.h"

namespace sw {

class frmOptions final : public ErrorReporter {
 public:
  explicit frmOptions(hspi& plugin);
  // Logs "CapConfig terminated".
  ~frmOptions() override;
  frmOptions(const frmOptions&) = delete;
  frmOptions& operator=(const frmOptions&) = delete;

  // The load sequence; errors are reported under "Form_Load()" and the window stays usable.
  void Load();
  // Shown through the host; returns when OK or Cancel has closed it.
  void ShowModal();
  // Shown, and returns at once.
  void Show();
  ui::Form& form() { return *form_; }
  const std::shared_ptr<ui::Form>& formObject() const { return form_; }

  void ErrorReport(int32_t number, const std::string& description,
                   const std::string& routine) override;

  // The page captions, in page order.
  static constexpr const char* kPages[] = {"Security Zones", "Camera Zone Assignments", "General",
                                           "WinTv Settings"};

 private:
  // --- Window and sequences (frm_options.cpp)
  void build();
  void cmdArray_Click(int32_t index);
  void SSTab1_Click();
  void okSequence();
  void cancelSequence();
  void Form_Unload();
  void Image1_Click();

  // --- Security zones (security_zones.cpp)
  void GetDevices();
  void RebuildActiveList();
  void RebuildAvailableList();
  void RebuildZoneLists();
  void addZone();
  void removeZone();
  void AddDevices();

  // --- Camera assignments (camera_assignments.cpp)
  void tabCameras();
  void assignCamera();
  void refreshCameras();
  void BuildCameraLists();
  void UpdateCameraZoneAssignments();
  int32_t GridCellIndex(int32_t row, int32_t col);
  void setGridCell(int32_t index, std::string text);
  const std::string& gridCell(int32_t index);

  // --- General options (general_options.cpp)
  void saveOptions();
  void MSDevType_LostFocus();
  void refillCameraDeviceTypes();
  void cbCameraDeviceType_LostFocus();
  void SelectColor(ui::Control& list, const std::string& name);

  // --- Camera video settings (camera_settings.cpp)
  void cbCameraSetting_Click();
  void setCamera();
  void pushShownSettings();
  void cmdBrowse_Click();
  void SelectVideoFormat(int32_t value);
  void SelectTunerFormat(int32_t value);

  // --- What the settings file cannot hold (storable_settings.cpp)
  // Why a capture folder and capture name cannot be stored or used, or "".
  std::string captureSettingsFault(const std::string& folder, const std::string& name);
  // What OK could not store, one sentence each.
  std::vector<std::string> unstorableSettings();
  // Shows the faults in one message and logs them; true when there were any.
  bool refuseUnstorable(const std::vector<std::string>& faults);

  // --- Shared
  Variant hs(std::string_view member, Args args = {});
  void writelog(const std::string& message, int32_t level) { plugin_.writelog(message, level); }
  const SharedState& gb() const { return plugin_.sharedState(); }
  // The zone list as it is now; raises 91 when the plug-in has released it.
  ZoneList& zones();
  // The row of camera `name` from row 0 on, -1 for none.
  int32_t findCameraRow(const std::string& name);
  ui::Control& c(std::string_view name, int32_t index = -1) { return (*form_)(name, index); }

  hspi& plugin_;
  std::shared_ptr<ui::Form> form_;
  // The sensors that are not zones yet, keyed by their location and name.
  std::unique_ptr<ZoneList> availableZones_;
  // Each host device type text (exact) and the first device seen with it, in first-seen order.
  std::vector<std::pair<std::string, std::string>> deviceTypes_;
  int32_t loadedWidth_ = 0;
  int32_t loadedHeight_ = 0;
};

// The plug-in's ConfigDialog: a fresh frmOptions for each request, loaded and shown modally.
// A second request while one is open brings that one to the front.
class SettingsDialog final : public ConfigDialog {
 public:
  void showModal(hspi& plugin) override;
  void unload() override;
  frmOptions* current() const { return current_.get(); }

 private:
  std::unique_ptr<frmOptions> current_;
  bool showing_ = false;
};

}  // namespace sw
