/*
 * Exercises camera switching against a simulated host. Switching writes a settings file with one
 * zone and one settings record per camera, adds the matching host devices, and normally starts the
 * plug-in. Each test then calls camera_switch, DeviceCmdAndWait or FindOnCamera and checks the X10
 * commands sent, the devices' statuses and strings, the log and the shared state. The Reentry
 * cases make a chosen host call run other plug-in work before it returns, and check that zone
 * loading, table building, switching and counting go on with the current lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/hspi.h"
#include "plugin/testing/harness.h"

namespace sw::testing {
namespace {

using ::testing::ElementsAre;

// Written as CameraDeviceType in the settings and given to every camera device, so GetCameraInfo
// takes these devices into its table.
constexpr const char* kCameraType = "X10 Camera";

struct CameraSpec {
  // The first character is the house code and the rest the unit, e.g. "A12" gives house "A" and
  // unit "12".
  const char* code;  // house code letter and unit
  int32_t status;
  const char* deviceString;
  // Written as the third field of the camera's zone; GetCameraInfo copies it into the row's
  // power-supply field.
  bool nonStandard = false;
};

// Later leaves create, callback registration and InitIO to the test, so it can set up a re-entry
// before anything runs.
enum class Start { Now, Later };

// A started plug-in whose cameras are named "Cam " + their code.
struct Switching : Harness {
  // The table name of a device is its location, a blank and its name, so location "Cam" and name
  // "A1" make "Cam A1". That is the name each zone and record here uses.
  explicit Switching(const std::vector<CameraSpec>& cameras, Start when = Start::Now) {
    std::string zones = "[ZoneCameraAssmts]\nSnapwatch Main Alarm=Main Alarm\n";
    int n = 0;
    for (const auto& c : cameras) {
      ++n;
      // One zone per camera names the camera and its supply type.
      zones += "Sensor" + std::to_string(n) + "=Zone" + std::to_string(n) + "~Cam " + c.code + "~" +
               (c.nonStandard ? "True" : "False") + "\n";
    }
    std::string records = "[CameraSettings]\n";
    for (const auto& c : cameras) {
      // Thirteen fields, so the record is taken whole; the capture name "Frame " + code shows
      // which camera's settings were loaded last.
      records += std::string("Cam ") + c.code + "=1~4~160~110~128~128~/cap/~Frame " + c.code +
                 "~0~10~1~8~0\n";
    }
    writeIni("[Settings]\nBaseCode=Z\nCameraDeviceType=" + std::string(kCameraType) + "\n" + zones +
             records);
    addDevice("Snapwatch", "Main Alarm", "Z", "1", "Snapwatch");
    for (const auto& c : cameras) {
      // The house code is the first character and the unit the rest of the spec's code.
      addDevice("Cam", c.code, std::string(1, c.code[0]), std::string(c.code + 1), "", kCameraType,
                c.status, c.deviceString);
    }
    if (when == Start::Now) start();
  }
};

constexpr int32_t kOn = kDeviceStatusOn;
constexpr int32_t kOff = kDeviceStatusOff;

TEST(CameraSwitch, OthersOfTheGroupAreMarkedOffAndOtherGroupsCommandedOff) {
  // With A1 selected the group is units 1-4. A2 is in it and on, so it is only marked off; A6 is
  // in group 5-8 and on, so it gets a real OFF before A1 is turned on.
  Switching s({{"A1", kOff, ""}, {"A2", kOn, "XCam On"}, {"A6", kOn, ""}});
  s.plugin->camera_switch("Cam A1");
  EXPECT_THAT(s.x10(), ElementsAre("A6 OFF", "A1 On"));
  EXPECT_EQ(s.device("A2").status, kOff);
  EXPECT_EQ(s.device("A2").deviceString, "XCam Off");
  EXPECT_EQ(s.device("A6").status, kOff);
  EXPECT_EQ(s.device("A6").deviceString, "XCam Off");
  EXPECT_EQ(s.device("A1").status, kOn);
  EXPECT_EQ(s.device("A1").deviceString, "XCam On");
  EXPECT_EQ(s.gb().gsCameraName(), "Cam A1");
  EXPECT_EQ(s.gb().gsCaptureFileName(), "Frame A1");
  EXPECT_EQ(s.variable("SnapwatchCamera"), "Cam A1");
}

TEST(CameraSwitch, ATwoDigitUnitUsesItsOwnGroup) {
  // For A12 the group's first unit is floor((12-1)/4)*4+1 = 9, so the group is 9-12 and A13 falls
  // in another group.
  Switching s({{"A8", kOff, "XCam On"}, {"A9", kOn, ""}, {"A12", kOff, ""}, {"A13", kOn, ""}});
  s.plugin->camera_switch("Cam A12");
  EXPECT_THAT(s.x10(), ElementsAre("A13 OFF", "A12 On"));
  EXPECT_EQ(s.device("A9").status, kOff);  // same group 9-12: marked, not commanded
  EXPECT_EQ(s.device("A9").deviceString, "XCam Off");
  EXPECT_EQ(s.device("A8").status, kOff);  // another group, already off: its string only
  EXPECT_EQ(s.device("A8").deviceString, "XCam Off");
  EXPECT_EQ(s.device("A12").deviceString, "XCam On");
}

TEST(CameraSwitch, SameGroupCasesAndAnotherHouseCode) {
  // Cases in table order: A1 off with a stale "XCam On", A2 off with another string, A4 on with a
  // non-standard supply, and B3 in another house with the same unit.
  Switching s({{"A3", kOff, ""},
               {"A1", kOff, "XCam On"},
               {"A2", kOff, "Idle"},
               {"A4", kOn, "", /*nonStandard=*/true},
               {"B3", kOn, ""}});
  s.plugin->camera_switch("Cam A3");
  // A4 gets an explicit OFF for its non-standard supply. It is also marked off, because the status
  // checked is the one read before the command.
  EXPECT_THAT(s.x10(), ElementsAre("A4 OFF", "B3 OFF", "A3 On"));
  EXPECT_EQ(s.device("A1").deviceString, "XCam Off");  // a stale "XCam On" is corrected
  EXPECT_EQ(s.device("A2").deviceString, "Idle");      // off with another string: left alone
  EXPECT_EQ(s.device("A4").status, kOff);
  EXPECT_EQ(s.device("A4").deviceString, "XCam Off");
  EXPECT_EQ(s.device("B3").deviceString, "XCam Off");
}

TEST(CameraSwitch, AHouseCodeLetterInLowerCaseIsTheSameHouse) {
  // The looked-up code stays lower case, but the house compared is upper-cased, so "a2" still
  // counts as in the selected group.
  Switching s({{"a1", kOn, "XCam On"}, {"a2", kOn, ""}});
  s.plugin->camera_switch("Cam a1");
  // The requested camera is neither commanded off nor missed: its own settings are loaded.
  EXPECT_THAT(s.x10(), ElementsAre("a1 On"));
  EXPECT_EQ(s.device("a2").status, kOff);
  EXPECT_EQ(s.device("a1").status, kOn);
  EXPECT_EQ(s.gb().gsCaptureFileName(), "Frame a1");
}

TEST(CameraSwitch, UnconfirmedCommandsAreRetriedEverySecondThenGivenUp) {
  Switching s({{"A1", kOff, ""}});
  // The first three commands to A1 go unconfirmed, so all three tries fail.
  s.host->SetUnconfirmedCommands("A1", 3);
  const Date before = s.clock.now();
  s.plugin->camera_switch("Cam A1");
  EXPECT_THAT(s.x10(), ElementsAre("A1 On", "A1 On", "A1 On"));
  EXPECT_THAT(s.messages("Snapwatch Warning"),
              ElementsAre("Camera Switch - Failure Turning on A1 Count 1",
                          "Camera Switch - Failure Turning on A1 Count 2",
                          "Camera Switch - Failure Turning on A1 Count 3"));
  // Each failed try, the last one included, is followed by a one-second wait, so three failures
  // cost three seconds.
  EXPECT_THAT(s.waits, ElementsAre(1, 1, 1));
  EXPECT_NEAR(secondsBetween(before, s.clock.now()), 3, 1e-3);
  // The failure line ends with the name that was passed in, with no blank before it.
  EXPECT_EQ(s.last("Snapwatch Error"), "Camera on command failedCam A1");
  // The records are updated as if the command had worked.
  EXPECT_EQ(s.device("A1").deviceString, "XCam On");
}

TEST(CameraSwitch, DeviceCmdAndWaitReportsItsOutcome) {
  const struct {
    int unconfirmed;
    bool result;
    size_t attempts;
  } cases[] = {{0, true, 1}, {2, true, 3}, {3, false, 3}};
  for (const auto& c : cases) {
    Switching s({{"A1", kOn, ""}});
    s.host->SetUnconfirmedCommands("A1", c.unconfirmed);
    EXPECT_EQ(s.plugin->DeviceCmdAndWait("A1", "C", "OFF", 3), c.result);
    EXPECT_EQ(s.x10().size(), c.attempts);
    EXPECT_EQ(s.waits.size(), static_cast<size_t>(c.unconfirmed));
  }
  Switching s({{"A1", kOff, ""}});
  // The kind is compared without regard to case, so "n" also makes the name be turned into a
  // device code first.
  EXPECT_TRUE(s.plugin->DeviceCmdAndWait("Cam A1", "n", "On", 3));  // by name
  EXPECT_EQ(s.device("A1").status, kOn);
}

TEST(CameraSwitch, AnUnknownCameraIsReported) {
  Switching s({{"A1", kOn, ""}});
  s.plugin->camera_switch("Cam Q9");
  EXPECT_EQ(s.last("Snapwatch Error"), "Camera Cam Q9 does not exist");
  EXPECT_EQ(s.gb().gsCameraName(), "Undefined");
  EXPECT_TRUE(s.x10().empty());
}

// Each call reads the statuses again from the host, so a change made between calls is counted.
TEST(CameraSwitch, FindOnCameraCountsTheCamerasThatAreOn) {
  Switching s({{"A1", kOff, ""}, {"A5", kOff, ""}});
  EXPECT_EQ(s.plugin->FindOnCamera(), 0);
  EXPECT_EQ(s.gb().gsCameraName(), "None");
  s.host->SetDeviceStatus("A5", kOn);
  EXPECT_EQ(s.plugin->FindOnCamera(), 1);
  EXPECT_EQ(s.gb().gsCameraName(), "Cam A5");
  s.host->SetDeviceStatus("A1", kOn);
  EXPECT_EQ(s.plugin->FindOnCamera(), 2);
  EXPECT_EQ(s.gb().gsCameraName(), "Multiple");
}

// A call into the host lets other calls run before it is answered: the host's stop sequence
// (ShutdownIO), or the settings dialog reloading the cameras. Each case makes such a call from
// inside one of the plug-in's host calls; the routine that waited must go on with the zone
// list and the camera table as they are now, not as they were.
TEST(Reentry, ListsChangedDuringAHostCallAreReachedAgain) {
  // StartUp runs InitIO under the re-entry, so the zone load is interrupted; Started has already
  // run InitIO, so only the later call is.
  enum class Phase { StartUp, Started };
  auto member = [](const char* name) {
    // Matches a host call by member name, whatever its letter case.
    return [name](const Call& c) { return equalsIgnoreCase(c.member, name); };
  };
  auto logLine = [](const char* start) {
    return [start](const Call& c) {
      // Matches a log call whose second argument begins with the given text.
      return equalsIgnoreCase(c.member, "writelog") && c.args.size() == 2 &&
             c.args[1].toText().rfind(start, 0) == 0;
    };
  };
  auto shutdown = [](Switching& s) { s.plugin->ShutdownIO(); };
  auto released = [](Switching& s) {
    // The stopped load ends with the list released, and its error-91 report from the stillLoading
    // check is in the log.
    EXPECT_EQ(s.plugin->zoneList(), nullptr);
    EXPECT_THAT(s.messages("Snapwatch Error"),
                ::testing::Contains(report("GetZoneAssignments()", 91,
                                           "Object variable or With block variable not set")));
  };
  // The dialog's reload after four cameras were added: the table is built anew and grows.
  auto reload = [](Switching& s) {
    // Four more cameras in house B, all off, so switching within house A sends them no OFF
    // commands.
    for (const char* dc : {"1", "2", "3", "4"})
      s.addDevice("Cam", std::string("B") + dc, "B", dc, "", kCameraType, kOff, "");
    // A count of 0 makes GetCameraInfo build the table anew instead of only rereading the records.
    s.plugin->setCameraCount(0);
    s.plugin->GetCameraInfo();
  };
  auto reloaded = [](Switching& s) {
    // Six cameras means the nested reload's table is left in place: A1, A2, B1-B4.
    ASSERT_EQ(s.plugin->cameraCount(), 6);
    const auto& t = s.plugin->cameraTable();
    EXPECT_EQ(t[1][2], "Cam A1");
    EXPECT_EQ(t[6][2], "Cam B4");
    EXPECT_EQ(t[6][13], "Frame");  // no record of its own: the defaults
    EXPECT_TRUE(s.messages("Snapwatch Error").empty());
  };
  const struct {
    const char* name;
    Phase phase;
    std::function<bool(const Call&)> when;
    std::function<void(Switching&)> meanwhile, run, check;
  } cases[] = {
      {"zone load, stopped while a device code is asked", Phase::StartUp, member("GetDeviceCode"),
       shutdown, [](Switching& s) { s.plugin->InitIO(0); }, released},
      {"zone load, stopped while the zones are listed", Phase::StartUp,
       logLine("REVIEW - Active Zone"), shutdown, [](Switching& s) { s.plugin->InitIO(0); },
       released},
      {"camera table built, reloaded meanwhile", Phase::Started, member("DeviceString"), reload,
       [](Switching& s) {
         // The count is cleared first so the table-building path runs, where DeviceString is asked
         // for each camera.
         s.plugin->setCameraCount(0);
         s.plugin->GetCameraInfo();
       },
       reloaded},
      {"camera records read, reloaded meanwhile", Phase::Started, member("DeviceValue"), reload,
       [](Switching& s) { s.plugin->GetCameraInfo(); }, reloaded},
      {"camera switched, reloaded meanwhile", Phase::Started, member("DeviceString"), reload,
       [](Switching& s) { s.plugin->camera_switch("Cam A1"); },
       [&](Switching& s) {
         reloaded(s);
         EXPECT_THAT(s.x10(), ElementsAre("A1 On"));
         EXPECT_EQ(s.device("A1").status, kOn);
         EXPECT_EQ(s.device("A2").status, kOff);  // same group: marked off
         EXPECT_EQ(s.device("A2").deviceString, "XCam Off");
         // Only reached if the switch walked the reloaded table, which has six cameras, and not
         // its earlier two.
         EXPECT_EQ(s.device("B4").deviceString, "XCam Off");  // found by the reload
         EXPECT_EQ(s.gb().gsCaptureFileName(), "Frame A1");
       }},
      {"cameras counted, reloaded meanwhile", Phase::Started, member("DeviceStatus"), reload,
       [](Switching& s) { EXPECT_EQ(s.plugin->FindOnCamera(), 1); },
       [&](Switching& s) {
         reloaded(s);
         EXPECT_EQ(s.gb().gsCameraName(), "Cam A2");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A1 off and A2 on with "XCam On" in both groups' unit range 1-4, so switching to A1 touches
    // A2.
    Switching s({{"A1", kOff, ""}, {"A2", kOn, "XCam On"}}, Start::Later);
    s.create();
    // Host calls then pass through the callback, whose spy can run the nested work.
    s.plugin->RegisterCallback(s.callback);
    // Message level 0 makes GetCameraInfo ask for DeviceValue on its debug line, which the
    // "records read" case waits for.
    s.gb().gnMsgLevel(0);
    if (c.phase == Phase::Started) s.plugin->InitIO(0);
    // Armed only after InitIO, so the matching call is the first one made by the routine under
    // test.
    s.callback->hostSpy->reenterWhen(c.when, [&] { c.meanwhile(s); });
    c.run(s);
    c.check(s);
  }
}

}  // namespace
}  // namespace sw::testing
