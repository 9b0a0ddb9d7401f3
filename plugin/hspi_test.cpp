/*
 * Tests of the hspi plug-in object, run against a Harness that plays the host, its settings file,
 * its devices, the log and the servers. Each test builds its own Harness and may seed the settings
 * file and the host's devices first. It then drives the plug-in either with h.start() or with
 * create(), RegisterCallback and the Init calls in a chosen order. The checks read back the host's
 * devices, the settings file, logged lines and how often each host call was made. The groups cover
 * start-up (house code reservation, the Main Alarm repair, mismatches, repeated initialisation),
 * members called by name, menus and events, and how the object ends.
 */
#include "plugin/hspi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/testing/harness.h"

namespace sw::testing {
namespace {

using ::testing::ElementsAre;

// The exact error line start-up writes when it rebuilds the zone devices for want of a Main Alarm;
// several tests match it whole.
constexpr const char* kNoMainAlarm =
    "No Security Zone Alarm devices found or Main Alarm not defined - deleting all current "
    "Snapwatch Security Zone Devices and creating Main Alarm";

// With no settings file and no devices, start-up takes the first free house code, A, stores it as
// BaseCode, and creates one device at unit 1.
TEST(Startup, FirstStartOnAnEmptyHostReservesACodeAndCreatesTheMainAlarm) {
  Harness h;
  h.start();

  EXPECT_EQ(h.ini("Settings", "BaseCode"), "A");  // the host's first free code
  ASSERT_EQ(h.devices().size(), 1u);
  const DeviceRecord& alarm = h.devices()[0];
  EXPECT_EQ(alarm.name, "Main Alarm");
  EXPECT_EQ(alarm.location, "Snapwatch");
  EXPECT_EQ(alarm.hc, "A");
  EXPECT_EQ(alarm.dc, "1");
  EXPECT_EQ(alarm.interface, "Snapwatch");
  EXPECT_EQ(alarm.iotype, 4);
  EXPECT_EQ(alarm.status, 17);
  EXPECT_EQ(alarm.devTypeString, "Security Control");
  EXPECT_THAT(alarm.values,
              ElementsAre(DeviceValueName{"Disarmed", 0}, DeviceValueName{"Armed", 1}));
  // The zone section holds only the main alarm's entry, its key being the location and name joined
  // by a space.
  EXPECT_EQ(ProfileFile(h.iniPath()).readSection("ZoneCameraAssmts"),
            "Snapwatch Main Alarm=Main Alarm");
  // The zone list holds the main alarm's zone, with no camera.
  ASSERT_EQ(h.plugin->zoneList()->count(), 1u);
  // Zones are reached here by 1-based position: with a count of 1, at(1) is the only entry.
  EXPECT_EQ(h.plugin->zoneList()->at(1)->devName, "Main Alarm");
  EXPECT_EQ(h.plugin->zoneList()->at(1)->devCamera, "");
  EXPECT_EQ(h.plugin->zoneList()->at(1)->devUnit, 1);
  EXPECT_EQ(h.gb().gsIniFile(), "hspi_Snapwatch.ini");
  EXPECT_TRUE(h.logged(kNoMainAlarm));
  // A host that already holds SnapwatchCamera gets no menu entries (see
  // AnEarlierStartKeepsTheMenusAndTheCameraVariable).
  EXPECT_THAT(h.host->menuEntries(), ElementsAre(MenuEntry{"Snapwatch", "Snapwatch CapConfig"},
                                                 MenuEntry{"Snapwatch", "Snapwatch CapPreview"}));
  EXPECT_EQ(h.variable("SnapwatchCamera"), "None Selected");
  EXPECT_TRUE(h.logged("hspi_Snapwatch - register callback complete."));
  EXPECT_TRUE(h.logged("hspi_Snapwatch Version: 2.0.10 - initializing I/O"));
  // The settings writes leave nothing beside the file.
  for (const auto& entry : std::filesystem::directory_iterator(h.home() / "config"))
    EXPECT_EQ(entry.path().extension(), ".ini") << entry.path();
}

// BaseCode C is stored but no Main Alarm device exists, so the Snapwatch device Garden (C2) is
// deleted, the other interface's Lamp (B1) is kept, and the Main Alarm is recreated under C.
TEST(Startup, ALostMainAlarmResetsTheWholeSet) {
  Harness h;
  h.writeIni(
      "[Settings]\nBaseCode=C\n[ZoneCameraAssmts]\nSnapwatch Main Alarm=Main Alarm\n"
      "Garden Motion=Garden~Snapwatch Porch~False\n");
  h.addDevice("Snapwatch", "Garden", "C", "2", "Snapwatch");
  h.addDevice("Hall", "Lamp", "B", "1");
  h.start();

  // The zone device is gone, the main alarm is back under the stored code.
  ASSERT_EQ(h.devices().size(), 2u);
  EXPECT_EQ(h.devices()[0].name, "Lamp");
  EXPECT_EQ(h.devices()[1].name, "Main Alarm");
  EXPECT_EQ(h.devices()[1].hc, "C");
  EXPECT_EQ(h.ini("Settings", "BaseCode"), "C");
  EXPECT_EQ(ProfileFile(h.iniPath()).readSection("ZoneCameraAssmts"),
            "Snapwatch Main Alarm=Main Alarm");
  // The repair is reported exactly once under the "Snapwatch Error" type.
  EXPECT_EQ(h.messages("Snapwatch Error"), std::vector<std::string>{kNoMainAlarm});
}

// BaseCode 0 counts as no stored code: the first free code, A, is reserved even though the
// existing Main Alarm sits on D, and no mismatch is reported.
TEST(Startup, NoStoredCodeWithDevicesReservesOneWithoutAMismatch) {
  Harness h;
  h.writeIni("[Settings]\nBaseCode=0\n");
  h.addDevice("Snapwatch", "Main Alarm", "D", "1", "Snapwatch");
  h.start();
  EXPECT_EQ(h.ini("Settings", "BaseCode"), "A");
  EXPECT_TRUE(h.messages("Snapwatch Error").empty());
  EXPECT_EQ(h.devices().size(), 1u);  // the main alarm exists: nothing is recreated
}

// The stored code C and the zone device's code D differ: only the message is given, no section is
// cleared, and BaseCode stays C.
TEST(Startup, AHouseCodeMismatchIsReportedAndRepairsNothing) {
  Harness h;
  h.writeIni("[Settings]\nBaseCode=C\n[ZoneCameraAssmts]\nGarden Motion=Garden\n");
  h.addDevice("Snapwatch", "Garden", "D", "2", "Snapwatch");
  h.start();
  EXPECT_EQ(
      h.messages("Snapwatch Error"),
      std::vector<std::string>{"HS Capture devices use house code 'D' and Capture's expected "
                               "code is ' C'.  Please delete all Capture Devices and restart HS"});
  EXPECT_EQ(h.devices().size(), 1u);
  EXPECT_EQ(h.hostCalls("ClearINISection"), 0u);
  EXPECT_EQ(h.ini("Settings", "BaseCode"), "C");
  // Start-up goes on with the zones as they are.
  EXPECT_TRUE(h.plugin->zoneList()->contains("Garden"));
}

// Devices on all 16 codes, A to P, leave none free: the error is logged, BaseCode is not written,
// and NewDevice is never called.
TEST(Startup, WithEveryHouseCodeInUseNothingIsStoredOrCreated) {
  Harness h;
  for (char hc = 'A'; hc <= 'P'; ++hc)
    h.addDevice("Hall", std::string("Lamp ") + hc, std::string(1, hc), "1");
  h.start();
  EXPECT_EQ(h.messages("Snapwatch Error").back(),
            "No free house code for the Snapwatch devices (every house code A to P is in use) - "
            "Main Alarm not created.  Please free a house code and restart HS");
  EXPECT_EQ(h.ini("Settings", "BaseCode"), "<absent>");
  EXPECT_EQ(h.devices().size(), 16u);
  for (const auto& d : h.devices())
    EXPECT_NE(d.interface, "Snapwatch") << d.name;
  EXPECT_EQ(h.hostCalls("NewDevice"), 0u);
}

// After a full start, a second InitIO and then InitX10 both return "" and scan no devices, as the
// unchanged DeviceCount call count shows.
TEST(Startup, ASecondInitIOLoadsNothing) {
  Harness h;
  h.start();
  const size_t deviceScans = h.hostCalls("DeviceCount");
  EXPECT_EQ(h.plugin->InitIO(0), "");
  EXPECT_EQ(h.plugin->InitX10(Variant()), "");  // after InitIO: nothing either
  EXPECT_EQ(h.hostCalls("DeviceCount"), deviceScans);
}

// MsgLevel 0 is set so that the debug lines counted below are logged; InitX10 followed by InitIO
// enters InitDevices twice.
TEST(Startup, InitX10BeforeInitIORunsTheInitialisationTwiceCleanly) {
  Harness h;
  h.writeIni("[Options]\nMsgLevel=0\n");
  h.create();
  h.plugin->RegisterCallback(h.callback);
  EXPECT_EQ(h.plugin->InitX10(Variant()), "");
  EXPECT_EQ(h.plugin->InitIO(0), "");
  size_t initDevices = 0;
  for (const auto& m : h.messages("Snapwatch Debug")) {
    initDevices += m == "Entered InitDevices() subroutine.";
  }
  EXPECT_EQ(initDevices, 2u);
  // The second zone load starts from an empty list: no duplicate-zone report.
  EXPECT_EQ(h.messages("Snapwatch Error").size(), 1u);  // only the first start's repair
  EXPECT_EQ(h.plugin->zoneList()->count(), 1u);
}

// Interface version 1 makes InitIO return the newer-version text and show one Critical box.
// Nothing is loaded, the status 5 set beforehand is untouched, and the capture file name stays
// empty.
TEST(Startup, AnOldHostGetsTheMessageAndNothingIsLoaded) {
  Harness h;
  h.setInterfaceVersion(1);
  h.create();
  h.plugin->RegisterCallback(h.callback);
  h.gb().gnStatus(5);
  EXPECT_EQ(h.plugin->InitIO(0), "Newer version of HomeSeer required to run Snapwatch");
  ASSERT_EQ(h.boxes.shown.size(), 1u);
  EXPECT_EQ(h.boxes.shown[0].first,
            "Sorry, you need a newer version of HomeSeer to run this plugin: Snapwatch");
  EXPECT_EQ(h.boxes.shown[0].second, MessageBoxIcon::Critical);
  EXPECT_TRUE(h.devices().empty());
  EXPECT_EQ(h.gb().gnStatus(), 5);
  EXPECT_EQ(h.gb().gsCaptureFileName(), "");
  // The flag is set: a later InitIO does not try again.
  EXPECT_EQ(h.plugin->InitIO(0), "");
  EXPECT_TRUE(h.devices().empty());
}

TEST(Startup, AnEarlierStartKeepsTheMenusAndTheCameraVariable) {
  Harness h;
  h.host->SaveVar("SnapwatchCamera", "Yard Cam");
  h.start();
  EXPECT_TRUE(h.host->menuEntries().empty());
  EXPECT_EQ(h.variable("SnapwatchCamera"), "Yard Cam");
}

// Lines written before RegisterCallback, or while the callback gives no host object, are not kept.
TEST(Startup, LinesBeforeRegistrationAndWithoutAHostAreDropped) {
  Harness h;
  h.writeIni("[Options]\nMsgLevel=0\n");
  h.create();
  EXPECT_TRUE(h.log.empty());  // the creation lines came before the host was known
  h.callback->withoutHost = true;
  h.plugin->RegisterCallback(h.callback);
  h.plugin->InitIO(0);
  EXPECT_TRUE(h.log.empty());
  EXPECT_EQ(h.plugin->hostObject(), nullptr);
}

// Blanks round MsgLevel are trimmed ("  3  " gives 3), DevCount=4 becomes the zone count, and the
// status starts at 0, stamped with the clock's now.
TEST(Startup, MsgLevelAndDeviceCountAreReadAtCreation) {
  Harness h;
  h.writeIni("[Options]\nMsgLevel=  3  \n[Settings]\nDevCount=4\n");
  h.create();
  EXPECT_EQ(h.gb().gnMsgLevel(), 3);
  EXPECT_EQ(h.plugin->zoneCount(), 4);
  EXPECT_EQ(h.gb().gnStatus(), 0);
  EXPECT_EQ(h.gb().gdtLastStatus(), h.clock.now());
  EXPECT_EQ(h.plugin->settingsPath(), h.home() / "config" / "hspi_Snapwatch.ini");
}

// callMethod and getProperty reach members by the names the host uses, lowercase "name" included;
// SetIO and ExecWait take seven arguments.
TEST(HostMembers, AnswerByNameAsTheHostCallsThem) {
  Harness h;
  h.writeIni("[Options]\nMsgLevel=0\n");
  h.start();
  ObjectRef p = h.plugin;
  EXPECT_EQ(callMethod(p, "VERSION").toText(), "2.0.10");
  EXPECT_EQ(callMethod(p, "Capabilities").toLong(), 4);
  EXPECT_EQ(callMethod(p, "InterfaceStatus").toLong(), 0);
  EXPECT_EQ(callMethod(p, "name").toText(), "Snapwatch");
  EXPECT_FALSE(callMethod(p, "SupportsConfigDevice").toBool());
  EXPECT_EQ(getProperty(p, "CaptureRetryCount").toLong(), 0);
  callMethod(p, "SetIO", {1, 2, 3, 4, 5, 6, 7});
  callMethod(p, "ExecWait", {1, 2, 3, 4, 5, 6, 7});
  callMethod(p, "ShutDownX10");
  for (const char* line : {"Entered Version() function.", "Entered Capabilities() function.",
                           "Entered SetIO() subroutine.", "Entered ExecWait() function.",
                           "Entered ShutDownX10() function."}) {
    EXPECT_TRUE(h.logged(line)) << line;
  }
  EXPECT_TRUE(h.logged("hspi_Snapwatch - shutting down X10..."));
}

// Menu names match case-sensitively, so the lowercase choice shows no dialog. The exact name shows
// it and unloads it once and lets pending messages run once; ConfigIO shows the same dialog again.
TEST(HostMembers, MenuChoicesMatchExactly) {
  Harness h;
  h.start();
  h.plugin->SelectMenu("snapwatch capconfig");
  EXPECT_EQ(h.dialog.shown, 0);
  h.plugin->SelectMenu("Snapwatch CapConfig");
  EXPECT_EQ(h.dialog.shown, 1);
  EXPECT_EQ(h.dialog.unloaded, 1);
  EXPECT_EQ(h.pumps, 1);
  h.plugin->ConfigIO();
  EXPECT_EQ(h.dialog.shown, 2);
}

TEST(HostMembers, HostEventsAreOnlyLogged) {
  Harness h;
  h.writeIni("[Options]\nMsgLevel=0\n");
  h.start();
  const struct {
    std::vector<std::string> parms;
    const char* line;
  } cases[] = {
      {{"1", "A", "1", "2", "0", "0"}, "Received EV_TYPE_X10 event."},
      {{"2", "2026-01-01 12:00:00", "type", "message"}, "Received EV_TYPE_LOG event."},
      {{"4", "A", "1", "2", "3", "4"}, "Received EV_TYPE_STATUS_CHANGE event."},
  };
  // The first array element is the event type (1 X10, 2 LOG, 4 STATUS_CHANGE), and each type leads
  // to its own log line.
  for (const auto& c : cases) {
    Args args{Variant(c.parms)};
    callMethodByRef(h.plugin, "HSEvent", args);
    EXPECT_EQ(h.log.back().message, c.line);
  }
  // A short array stops the routine with its report.
  Args shortArgs{Variant(std::vector<std::string>{"1", "A"})};
  // Two elements are too few for an X10 event: the routine stops with the report for error 9 and
  // creates no server.
  callMethodByRef(h.plugin, "HSEvent", shortArgs);
  EXPECT_EQ(h.log.back().message, report("HSEvent()", 9, "Subscript out of range"));
  EXPECT_TRUE(h.servers.servers.empty());
}

// TakePicture makes the capture server first, so ShutdownIO is seen to free the zone list while
// that server stays.
TEST(HostMembers, ShutdownIOReleasesTheListsAndKeepsTheServers) {
  Harness h;
  h.start();
  h.plugin->TakePicture();
  h.plugin->ShutdownIO();
  EXPECT_EQ(h.plugin->zoneList(), nullptr);
  EXPECT_NE(h.plugin->captureServer(), nullptr);
  EXPECT_TRUE(h.logged("hspi_Snapwatch - shutting down I/O..."));
}

// TerminatePlugin releases both servers and ends the process. Destroying the object afterwards
// finds no capture server, so ReleaseWinTV stays at one call and the process is not ended a second
// time.
TEST(EndOfObject, TerminatePluginReleasesTheServersAndEndsTheProcessOnce) {
  Harness h;
  h.start();
  h.plugin->TakePicture();
  auto capture = h.capture();
  h.plugin->TerminatePlugin();
  EXPECT_EQ(capture->count("ReleaseWinTV"), 1u);  // by TerminateUtilities; the end finds none
  EXPECT_EQ(h.plugin->captureServer(), nullptr);
  EXPECT_EQ(h.plugin->annotationServer(), nullptr);
  EXPECT_EQ(h.exit.ended, 1);
  h.plugin.reset();
  EXPECT_EQ(h.exit.ended, 1);
}

// Destroying the plug-in without TerminatePlugin still calls ReleaseWinTV once and ends the
// process once.
TEST(EndOfObject, ReleasingThePluginTellsTheCaptureServerAndEndsTheProcess) {
  Harness h;
  h.start();
  h.plugin->TakePicture();
  auto capture = h.capture();
  h.plugin.reset();
  EXPECT_EQ(capture->count("ReleaseWinTV"), 1u);
  EXPECT_EQ(h.exit.ended, 1);
}

}  // namespace
}  // namespace sw::testing
