/*
 * Checks how the zone list is loaded from the ZoneCameraAssmts section and how the camera table is
 * built from the host's devices and the CameraSettings records. Zones writes the settings file and
 * the main alarm device, Cameras adds camera devices, and each test starts the plug-in and
 * inspects the list, the table rows, the log and, after LoadCameraSettings, the shared state.
 * Covered: faulty zone records, damaged or refused records, capture folders and names, the case of
 * names, the supply type chosen by several zones, and reloads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/hspi.h"
#include "plugin/testing/harness.h"

namespace sw::testing {
namespace {

constexpr const char* kCameraType = "X10 Camera";

// A started plug-in whose host holds its main alarm under house code C.
struct Zones : Harness {
  // The plug-in is not started here, so a test can add devices before calling start().
  explicit Zones(const std::string& iniExtra) {
    writeIni("[Settings]\nBaseCode=C\nCameraDeviceType=" + std::string(kCameraType) + "\n" +
             iniExtra);
    addDevice("Snapwatch", "Main Alarm", "C", "1", "Snapwatch");
  }
};

TEST(Zones, RecordsOfOneTwoAndThreeFields) {
  // Records with one, two and three fields. "TRUE" shows that the supply flag is read in any
  // letter case.
  Zones z(
      "[ZoneCameraAssmts]\nSnapwatch Main Alarm=Main Alarm\n"
      "Garden Motion=Garden~Yard Cam\nHall Motion=Hall~Hall Cam~TRUE\n"
      "Attic Motion=Attic~Attic Cam=extra~false\n");
  z.addDevice("Snapwatch", "Garden", "C", "2", "Snapwatch");
  // The Hall device's unit is 12, but only its last character is kept; Attic has no device, so its
  // unit is 0.
  z.addDevice("Snapwatch", "Hall", "C", "12", "Snapwatch");
  z.start();
  ZoneList& zones = *z.plugin->zoneList();
  ASSERT_EQ(zones.count(), 4u);
  const struct {
    const char* name;
    const char* sensor;
    const char* camera;
    bool nonStandard;
    int unit;
  } expected[] = {
      {"Main Alarm", "Snapwatch Main Alarm", "", false, 1},
      {"Garden", "Garden Motion", "Yard Cam", false, 2},
      {"Hall", "Hall Motion", "Hall Cam", true, 2},      // unit 12: its last digit
      {"Attic", "Attic Motion", "Attic Cam", false, 0},  // text after a second "=" is dropped
  };
  for (const auto& e : expected) {
    const SecDevConfig& zone = *zones.item(e.name);
    EXPECT_EQ(zone.devLocName, e.sensor) << e.name;
    EXPECT_EQ(zone.devCamera, e.camera) << e.name;
    EXPECT_EQ(zone.devNonStandard, e.nonStandard) << e.name;
    EXPECT_EQ(zone.devUnit, e.unit) << e.name;
  }
}

TEST(Zones, AFaultyRecordStopsTheLoadWithWhatWasBuilt) {
  const struct {
    const char* record;
    int number;
    const char* text;
  } cases[] = {
      {"Hall Motion=Hall~Hall Cam~maybe", 13, "Type mismatch"},
      {"Other Motion=Main Alarm", 457,
       "This key is already associated with an element of this collection"},
  };
  for (const auto& c : cases) {
    Zones z(std::string("[ZoneCameraAssmts]\nSnapwatch Main Alarm=Main Alarm\n") + c.record +
            "\nLast Motion=Last\n");
    z.start();
    EXPECT_EQ(z.last("Snapwatch Error"), report("GetZoneAssignments()", c.number, c.text))
        << c.record;
    // The load stops at the faulty record, so "Last Motion" after it is never added and only the
    // main alarm zone stays.
    EXPECT_EQ(z.plugin->zoneList()->count(), 1u) << c.record;
  }
}

struct Cameras : Zones {
  explicit Cameras(const std::string& iniExtra = {}) : Zones(iniExtra) {}
  int32_t camera(const std::string& name, const std::string& hc, const std::string& dc,
                 int32_t status = kDeviceStatusOff, const std::string& deviceString = {}) {
    // Location "Yard" makes the table name "Yard " + name.
    return addDevice("Yard", name, hc, dc, "", kCameraType, status, deviceString);
  }
};

TEST(CameraTable, RowsFollowTheHostsDevicesAndTheirRecords) {
  Cameras c(
      "[CameraSettings]\nYard Porch=2~ 5~ 150~100~120~130~/srv/porch/~Porch~ 250~40~2~3~-7\n");
  c.camera("Porch", "A", "1", kDeviceStatusOn, "XCam On");
  // A device of another type is skipped, so Gate still gets row 2.
  c.addDevice("Hall", "Lamp", "B", "1", "", "Lamp");
  c.camera("Gate", "A", "2");
  c.start();
  ASSERT_EQ(c.plugin->cameraCount(), 2);
  const auto& t = c.plugin->cameraTable();
  EXPECT_EQ(t[0][2], "Default Camera Settings");
  EXPECT_EQ(t[1][2], "Yard Porch");
  EXPECT_EQ(t[1][0], "A");
  EXPECT_EQ(t[1][1], "1");
  // The status is stored as the host's text, here the on value 2.
  EXPECT_EQ(t[1][3], "2");
  EXPECT_EQ(t[1][4], "XCam On");
  EXPECT_EQ(t[1][5], "False");
  EXPECT_EQ(t[1][12], "/srv/porch/");
  EXPECT_EQ(t[2][2], "Yard Gate");
  EXPECT_EQ(t[2][13], "Frame");  // no record: the current defaults
  EXPECT_EQ(c.plugin->FindCamera("Yard Gate"), 2);
  EXPECT_TRUE(c.logged("Added Default Camera Settings"));

  c.plugin->LoadCameraSettings(1);
  const SharedState& gb = c.gb();
  EXPECT_EQ(gb.gnVideoSource(), 2);
  EXPECT_EQ(gb.gnChannel(), 5);
  EXPECT_EQ(gb.gnBrightness(), 150);
  EXPECT_EQ(gb.gnContrast(), 100);
  EXPECT_EQ(gb.gnSaturation(), 120);
  EXPECT_EQ(gb.gnHue(), 130);
  EXPECT_EQ(gb.gsCaptureDirectory(), "/srv/porch/");
  EXPECT_EQ(gb.gsCaptureFileName(), "Porch");
  EXPECT_EQ(gb.gnDelay(), 250);
  EXPECT_EQ(gb.gnNumberOfImagesToKeep(), 40);
  EXPECT_EQ(gb.gnVideoFormat(), 2);
  EXPECT_EQ(gb.gnTunerFormat(), 3);
  EXPECT_EQ(gb.glFineTune(), -7);
  // Rows run from 0 to the count of 2, so row 3 raises a subscript error.
  EXPECT_THROW(c.plugin->LoadCameraSettings(3), AutomationError);
}

TEST(CameraTable, ADamagedRecordFallsBackToTheDefaults) {
  Cameras c(
      "[CameraSettings]\nDefault Camera Settings=1~4~160~110~128~128~/d/~Frame~500~90~1~8~0\n"
      "Yard Porch=2~5~150~100~120~130~/srv/a~b/~Porch~250~40~2~3~-7\n");
  c.camera("Porch", "A", "1");
  c.start();
  EXPECT_EQ(c.messages("Snapwatch Error"),
            std::vector<std::string>{"Camera Yard Porch ini file settings corrupt - set to default "
                                     "- Please reset WinTV settings for this camera"});
  const auto& t = c.plugin->cameraTable();
  // The fallback is the current camera's settings as loaded, not row 0's record.
  EXPECT_EQ(t[1][12], c.home().string() + "/html/Capture/");
  EXPECT_EQ(t[1][15], "500");
  EXPECT_EQ(t[0][12], "/d/");
  // Row 0 came from its own record and is the current camera's setting now.
  EXPECT_EQ(c.gb().gsCaptureDirectory(), "/d/");
  EXPECT_EQ(c.gb().gnNumberOfImagesToKeep(), 90);
}

// A record is read whole, however long: a capture folder deep in the file system makes one
// far longer than 119 characters, and it must not fall back to the defaults.
TEST(CameraTable, ALongRecordIsReadWhole) {
  // With the blanks and fields around it, the record is well over 180 characters.
  const std::string folder = "/srv/" + std::string(180, 'f') + "/porch/";
  Cameras c("[CameraSettings]\nYard Porch= 2~ 5~ 150~ 100~ 120~ 130~" + folder +
            "~Porch~ 250~ 40~ 2~ 3~ -7\n");
  c.camera("Porch", "A", "1");
  c.start();
  EXPECT_TRUE(c.messages("Snapwatch Error").empty());
  const auto& t = c.plugin->cameraTable();
  EXPECT_EQ(t[1][12], folder);
  EXPECT_EQ(t[1][13], "Porch");
  // The row keeps each field's text as read, leading blank included.
  EXPECT_EQ(t[1][18], " -7");
}

// A folder stored without its trailing separator is used with it; a capture name that could
// place pictures (or purge them) outside the folder is refused and the camera keeps the
// default name, with the reason in the log.
TEST(CameraTable, CaptureFoldersAndNamesAreTakenAsThePicturesNeedThem) {
  const struct {
    const char* folder;
    const char* name;
    const char* usedFolder;
    const char* usedName;
    const char* refusal;  // the end of the Error line, or nothing
  } cases[] = {
      {"/srv/porch", "Porch", "/srv/porch/", "Porch", nullptr},
      {"/srv/porch/", "Back_Yard", "/srv/porch/", "Back_Yard", nullptr},
      {"", "Porch", "", "Porch", nullptr},
      {"/srv/porch/", "../../etc/cron", "/srv/porch/", "Deflt",
       "capture name '../../etc/cron' refused: it holds a folder separator (\"/\" or \"\\\") - "
       "the default name 'Deflt' is used"},
      {"/srv/porch/", "..", "/srv/porch/", "Deflt",
       "capture name '..' refused: it holds \"..\" - the default name 'Deflt' is used"},
      {"/srv/porch/", "a\\b", "/srv/porch/", "Deflt", "the default name 'Deflt' is used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cameras cams(std::string("[CameraSettings]\n"
                             "Default Camera Settings=1~4~160~110~128~128~/d/~Deflt~500~90~1~8~0\n"
                             "Yard Porch=2~5~150~100~120~130~") +
                 c.folder + "~" + c.name + "~250~40~2~3~-7\n");
    cams.camera("Porch", "A", "1");
    cams.start();
    const auto& t = cams.plugin->cameraTable();
    EXPECT_EQ(t[1][12], c.usedFolder);
    EXPECT_EQ(t[1][13], c.usedName);
    cams.plugin->LoadCameraSettings(1);
    EXPECT_EQ(cams.gb().gsCaptureDirectory(), c.usedFolder);
    EXPECT_EQ(cams.gb().gsCaptureFileName(), c.usedName);
    const auto errors = cams.messages("Snapwatch Error");
    if (c.refusal) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_THAT(errors[0], ::testing::StartsWith("Camera Yard Porch capture name '"));
      EXPECT_THAT(errors[0], ::testing::EndsWith(c.refusal));
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST(CameraTable, NamesDifferingOnlyInCaseAreTwoCameras) {
  Cameras c;
  c.camera("Porch", "A", "1");
  // The table name "yard porch" differs from "Yard Porch" only in letter case.
  c.addDevice("yard", "porch", "A", "2", "", kCameraType);
  c.start();
  ASSERT_EQ(c.plugin->cameraCount(), 2);
  EXPECT_EQ(c.plugin->FindCamera("Yard Porch"), 1);
  EXPECT_EQ(c.plugin->FindCamera("yard porch"), 2);
  // Names are compared exactly, so an upper-case spelling matches neither row.
  EXPECT_EQ(c.plugin->FindCamera("YARD PORCH"), -1);
}

TEST(CameraTable, TheLastZoneOfACameraDecidesItsPowerSupply) {
  for (const auto& [first, last, expected] :
       {std::tuple{"True", "False", "False"}, std::tuple{"False", "True", "True"}}) {
    Cameras c(std::string("[ZoneCameraAssmts]\nSnapwatch Main Alarm=Main Alarm\n") +
              "Front Motion=Front~Yard Porch~" + first + "\nBack Motion=Back~Yard Porch~" + last +
              "\n");
    c.camera("Porch", "A", "1");
    c.start();
    EXPECT_EQ(c.plugin->cameraTable()[1][5], expected);
  }
}

TEST(CameraTable, WithoutCamerasEveryLookUpFails) {
  Cameras c;
  c.start();
  EXPECT_EQ(c.plugin->cameraCount(), 0);
  // Row 0 is never searched, so even the defaults' name is not found.
  EXPECT_EQ(c.plugin->FindCamera("Default Camera Settings"), -1);
  EXPECT_EQ(c.plugin->FindCamera(""), -1);
}

TEST(CameraTable, AReloadWithCamerasKeepsTheRowsAndRereadsTheRecords) {
  Cameras c;
  c.camera("Porch", "A", "1");
  c.start();
  // The host's devices are removed, but the count is not cleared. The reload keeps the rows and
  // only rereads their records, so field 6 takes the new "3".
  c.host->store().removeDevices([](const DeviceRecord&) { return true; });
  c.plugin->SaveHSPISetting("CameraSettings", "Yard Porch",
                            "3~5~150~100~120~130~/p/~P~250~40~2~3~0");
  c.plugin->GetCameraInfo();
  ASSERT_EQ(c.plugin->cameraCount(), 1);
  EXPECT_EQ(c.plugin->cameraTable()[1][2], "Yard Porch");
  EXPECT_EQ(c.plugin->cameraTable()[1][6], "3");
}

TEST(CameraTable, TheDebugLineNamesEachCamera) {
  // Message level 0 makes the table load write a line per camera that includes the host's device
  // value.
  Cameras c("[Options]\nMsgLevel=0\n");
  c.camera("Porch", "A", "1", kDeviceStatusOn, "XCam On");
  c.host->SetDeviceValue("A1", 100);
  c.start();
  EXPECT_TRUE(
      c.logged("Camera Found X10 Camera: Yard Porch A1  Device Status:2  Device Value:100  Device "
               "String:XCam On"));
}

}  // namespace
}  // namespace sw::testing
