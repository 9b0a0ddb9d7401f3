// The "Camera Zone Assignments" page: the grid of zones and their cameras, Assign, Refresh
// Cams, the camera lists of this page and of the WinTv Settings page, and the writer of the
// settings file's zone and camera sections.
#include <map>

#include "common/conversions.h"
#include "plugin/settings_dialog/frm_options.h"

namespace sw {
namespace {

constexpr const char* kMainAlarm = "Main Alarm";
constexpr const char* kGrid = "grdCameras";
constexpr int32_t kGridCols = 3;

// A camera field written as a number: converted to a number (one that holds none cannot be),
// in decimal, a space before it when it is not negative.
std::string numberField(const std::string& field) {
  const auto number = parseNumber(field);
  if (!number) raiseError(kErrTypeMismatch);
  return (*number < 0 ? "" : " ") + numberText(*number);
}

// The CameraSettings value of a camera row: fields 6 to 18 joined by "~", the capture folder
// and file name as stored.
std::string cameraSettingsValue(const CameraRow& row) {
  std::string value;
  for (size_t f = 6; f <= 18; ++f) {
    if (f > 6) value += "~";
    value += (f == 12 || f == 13) ? row[f] : numberField(row[f]);
  }
  return value;
}

}  // namespace

int32_t frmOptions::GridCellIndex(int32_t row, int32_t col) {
  return row * c(kGrid).cols() + col;
}

void frmOptions::setGridCell(int32_t index, std::string text) {
  ui::Control& grid = c(kGrid);
  if (grid.cols() == 0) raiseError(kErrInvalidPropertyIndex);
  grid.setTextMatrix(index / grid.cols(), index % grid.cols(), std::move(text));
}

const std::string& frmOptions::gridCell(int32_t index) {
  ui::Control& grid = c(kGrid);
  if (grid.cols() == 0) raiseError(kErrInvalidPropertyIndex);
  return grid.textMatrix(index / grid.cols(), index % grid.cols());
}

void frmOptions::tabCameras() {
  stopAndReport(*this, "tabCameras()", [&] {
    ui::Control& grid = c(kGrid);
    if (grid.cols() != kGridCols) grid.setGridSize(grid.rows() < 1 ? 1 : grid.rows(), kGridCols);
    grid.setFixedRows(1);
    grid.clearGrid();
    setGridCell(GridCellIndex(0, 0), "Security Zone");
    setGridCell(GridCellIndex(0, 1), "Camera Assigned");
    setGridCell(GridCellIndex(0, 2), "Type");
    grid.setColWidth(0, 2480);
    grid.setColWidth(1, 2480);
    grid.setColWidth(2, 490);

    std::vector<std::shared_ptr<SecDevConfig>> shown;
    for (const auto& [key, zone] : zones())
      if (zone->devName != kMainAlarm) shown.push_back(zone);
    grid.setGridSize(1 + static_cast<int32_t>(shown.size()), kGridCols);
    if (grid.row() < 1 && grid.rows() > 1) grid.setRow(1);
    int32_t row = 0;
    for (const auto& zone : shown) {
      ++row;
      writelog("MS camera assignment " + zone->devLocName, kLogDebug);
      setGridCell(GridCellIndex(row, 0), zone->devName);
      setGridCell(GridCellIndex(row, 1), zone->devCamera);
      if (!zone->devCamera.empty())
        setGridCell(GridCellIndex(row, 2), zone->devNonStandard ? "N/S" : "X10");
    }
  });
}

void frmOptions::assignCamera() {
  ui::Control& cameras = c("lstCameras");
  if (cameras.listIndex() < 0) return;
  const int32_t row = c(kGrid).row();
  writelog("Selected Zone index is " + std::to_string(row), kLogDebug);
  const std::string zoneName = gridCell(GridCellIndex(row, 0));
  writelog("Selected Zone name is " + zoneName, kLogDebug);
  const std::string camera = c("lstCameras").selectedText();
  writelog("Selected Camera is " + camera, kLogDebug);
  const bool nonStandard = c("chkNonStandardPS").value();
  setGridCell(GridCellIndex(row, 1), camera);
  setGridCell(GridCellIndex(row, 2), nonStandard ? "N/S" : "X10");
  std::shared_ptr<SecDevConfig> zone = zones().item(zoneName);
  zone->devCamera = camera;
  zone->devNonStandard = nonStandard;
  // Added again, the zone moves to the end: it is listed and written last from now on.
  zones().remove(zone->devName);
  zones().add(zone, zone->devName);
}

void frmOptions::refreshCameras() {
  plugin_.setCameraCount(0);
  plugin_.GetCameraInfo();
  BuildCameraLists();
}

void frmOptions::BuildCameraLists() {
  stopAndReport(*this, "BuildCameraLists()", [&] {
    c("lstCameras").clear();
    c("cbCameraSetting").clear();
    if (plugin_.cameraCount() <= 0) return;
    for (int32_t i = 0; i <= plugin_.cameraCount(); ++i) {
      // The table as it is now: a log line lets other calls run, which may reload it.
      const auto& table = plugin_.cameraTable();
      if (static_cast<size_t>(i) >= table.size()) raiseError(kErrSubscript);
      const std::string name = table[static_cast<size_t>(i)][2];
      c("cbCameraSetting").addItem(name);
      if (i > 0) c("lstCameras").addItem(name);
      writelog("*** Camera # " + std::to_string(i) + ": " + name, kLogDebug);
    }
  });
}

void frmOptions::UpdateCameraZoneAssignments() {
  stopAndReport(*this, "UpdateCameraZoneAssignments()", [&] {
    writelog("Entered UpdateCameraZoneAssignments()", kLogDebug);
    const std::string file = gb().gsIniFile();
    std::vector<std::shared_ptr<SecDevConfig>> active;
    for (const auto& [key, zone] : zones())
      active.push_back(zone);

    // Every camera's entry is made before the section is written. A camera whose numeric
    // setting holds no number keeps the entry it has in the file, so that one bad field loses
    // neither that camera's settings nor those of the cameras after it.
    std::vector<std::pair<std::string, std::string>> cameras;
    std::vector<std::string> unwritable;
    for (int32_t i = 0; i <= plugin_.cameraCount(); ++i) {
      const auto& table = plugin_.cameraTable();
      if (static_cast<size_t>(i) >= table.size()) raiseError(kErrSubscript);
      const CameraRow row = table[static_cast<size_t>(i)];
      try {
        cameras.emplace_back(row[2], cameraSettingsValue(row));
      } catch (const AutomationError&) {
        unwritable.push_back(row[2]);
        cameras.emplace_back(row[2],
                             hs("GetIniSetting", {"CameraSettings", row[2], "", file}).toText());
      }
    }

    // Each section is written in one step, with all its entries: a reader sees the old section
    // or the new one, and an entry the file cannot hold leaves the section as it was.
    std::vector<std::string> zoneEntries;
    for (const auto& zone : active) {
      writelog("Writing ZoneCameraAssmts " + zone->devLocName + "~" + zone->devName + "~" +
                   zone->devCamera,
               kLogDebug);
      zoneEntries.push_back(zone->devLocName);
      zoneEntries.push_back(zone->devName + "~" + zone->devCamera + "~" +
                            booleanText(zone->devNonStandard));
    }
    hs("SaveINISection", {"ZoneCameraAssmts", zoneEntries, file});
    std::vector<std::string> cameraEntries;
    for (const auto& [name, value] : cameras) {
      writelog("Saved settings for camera " + name, kLogDebug);
      if (value.empty()) continue;  // a camera that has no entry yet and none to write
      cameraEntries.push_back(name);
      cameraEntries.push_back(value);
    }
    hs("SaveINISection", {"CameraSettings", cameraEntries, file});
    for (const auto& name : unwritable) {
      ErrorReport(kErrTypeMismatch,
                  std::string(standardErrorText(kErrTypeMismatch)) + ": a setting of camera " +
                      name + " is not a number; its saved settings are kept",
                  "UpdateCameraZoneAssignments()");
    }
  });
}

}  // namespace sw
