/*
 * Drives the plug-in's request paths through a Harness fixture, which writes the ini, registers
 * host devices and starts the plug-in before each case. Each case calls a public entry point
 * (TakePicture, SwitchCamera, MotionDetected, MakeThumb, SnapImage, SelectMenu) and then checks
 * three things: the shared state through gb(), the log lines by type through last() and
 * messages(), and the fake servers through servers, capture() and annotation(). The busy tests
 * move the fixture's clock to drive the fail-safe. Each case builds a fresh Dispatch, so no state
 * carries between cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/hspi.h"
#include "plugin/testing/harness.h"

namespace sw::testing {
namespace {

// The same text is both the CameraDeviceType setting and the type of the two camera devices, which
// ties the settings to those devices.
constexpr const char* kCameraType = "X10 Camera";

// A started plug-in with a main alarm (house code C), one armed zone "Garden" watched by the
// sensor "Garden Motion" and covered by the camera "Yard Porch" (A1), and a second camera
// "Yard Gate" (A2).
struct Dispatch : Harness {
  // settings lands inside [Settings], before [ZoneCameraAssmts], so it must end with a newline, as
  // "StatusFailSafe=5\n" does. extra is appended after [CameraSettings], so it has to open its own
  // section header. In the Yard Porch row, the tests check only "Porch" (the capture name) and 700
  // (the delay).
  explicit Dispatch(const std::string& extra = {}, const std::string& settings = {}) {
    writeIni("[Settings]\nBaseCode=C\nCameraDeviceType=" + std::string(kCameraType) +
             "\nNumberOfImagesToTake=4\n" + settings +
             "[ZoneCameraAssmts]\nSnapwatch Main Alarm=Main Alarm\n"
             "Garden Motion=Garden~Yard Porch~False\n"
             "[CameraSettings]\nYard Porch=1~4~160~110~128~128~/cap/~Porch~700~50~1~8~0\n" +
             extra);
    // The main alarm is C1 and the Garden zone is C2; both carry the plug-in's interface. The
    // cameras A1 and A2 have an empty interface.
    addDevice("Snapwatch", "Main Alarm", "C", "1", "Snapwatch");
    addDevice("Snapwatch", "Garden", "C", "2", "Snapwatch");
    addDevice("Yard", "Porch", "A", "1", "", kCameraType);
    addDevice("Yard", "Gate", "A", "2", "", kCameraType);
    start();
  }
  // Check_Motion reads both the main alarm and the zone by name, so arming C1 and C2 is what lets
  // a motion report through.
  void arm(const std::string& code, int32_t value) { host->SetDeviceValue(code, value); }
};

// The status is stuck at 6 from time T. At T+30 the fail-safe does not fire. At T+61 it fires: the
// status is reset to 0 and stamped with the current time. The request that triggered the reset is
// still refused, so only the third request proceeds.
TEST(BusyRule, RefusedThenResetByTheFailSafeThenTheThirdRequestProceeds) {
  Dispatch d;
  d.gb().gnStatus(6);
  d.gb().gdtLastStatus(d.clock.now());
  const std::string stuckAt = generalDateText(d.clock.now());

  d.clock.advanceSeconds(30);
  d.plugin->TakePicture("Yard Porch");
  EXPECT_EQ(d.last("Snapwatch Info"), "Snapping process is still busy (Status 6 @ " + stuckAt +
                                          ").  Request for camera Yard Porch Ignored");
  EXPECT_EQ(d.gb().gnStatus(), 6);
  // The busy check comes before startMissingServers, so a refused request creates no server.
  EXPECT_EQ(d.servers.servers.size(), 0u);

  d.clock.advanceSeconds(31);
  d.plugin->TakePicture("Yard Porch");
  EXPECT_EQ(d.last("Snapwatch Info"),
            "Camera image taking process has been stuck at busy Status 6 for 61.  Reset to not "
            "busy.");
  EXPECT_EQ(d.gb().gnStatus(), 0);
  EXPECT_EQ(d.gb().gdtLastStatus(), d.clock.now());
  EXPECT_EQ(d.servers.servers.size(), 0u);  // the refused request is not retried

  d.plugin->TakePicture("Yard Porch");
  EXPECT_EQ(d.gb().gnStatus(), 2);
  ASSERT_NE(d.capture(), nullptr);
  EXPECT_EQ(d.capture()->count("TakePicture"), 1u);
}

// The fail-safe comparison is strict. 5 s is not more than the configured 5, but 6 s is, which
// shows SwitchCamera applies the same busy rule.
TEST(BusyRule, TheFailSafeTimeComesFromTheSettings) {
  Dispatch d({}, "StatusFailSafe=5\n");
  d.gb().gnStatus(3);
  d.gb().gdtLastStatus(d.clock.now());
  d.clock.advanceSeconds(5);
  d.plugin->SwitchCamera("Yard Gate");
  EXPECT_EQ(d.gb().gnStatus(), 3);  // 5 s is not more than 5
  d.clock.advanceSeconds(1);
  d.plugin->SwitchCamera("Yard Gate");
  EXPECT_EQ(d.gb().gnStatus(), 0);
  EXPECT_THAT(
      d.messages("Snapwatch Info"),
      ::testing::Contains(::testing::HasSubstr("Request to switch to camera Yard Gate Ignored")));
}

// Without re-timing, the elapsed time after the set-back plus 61 s would still be negative, about
// −3539 s, and the status would stay busy for an hour or a year.
TEST(BusyRule, AClockSetBackStillLetsTheFailSafeFire) {
  // Set back by an hour (local time leaving summer time) and by a year (a clock corrected
  // after a start with a wrong date).
  for (const double back : {3600.0, 365 * 86400.0}) {
    Dispatch d;
    d.gb().gnStatus(6);
    d.gb().gdtLastStatus(d.clock.now());
    const std::string stuckAt = generalDateText(d.clock.now());
    d.clock.advanceSeconds(-back);

    d.plugin->TakePicture("Yard Porch");
    EXPECT_EQ(d.last("Snapwatch Info"), "Camera image taking process status time " + stuckAt +
                                            " lies ahead of the clock.  Busy Status 6 timed "
                                            "from now.");
    EXPECT_EQ(d.gb().gnStatus(), 6);  // a capture that is still running is not cut short
    EXPECT_EQ(d.gb().gdtLastStatus(), d.clock.now());

    d.clock.advanceSeconds(61);
    d.plugin->TakePicture("Yard Porch");
    EXPECT_EQ(d.last("Snapwatch Info"),
              "Camera image taking process has been stuck at busy Status 6 for 61.  Reset to not "
              "busy.")
        << back;
    EXPECT_EQ(d.gb().gnStatus(), 0);
    d.plugin->TakePicture("Yard Porch");
    EXPECT_EQ(d.gb().gnStatus(), 2);
  }
}

// A camera that is not the current one takes the switch path: quick snap is off, A1 is switched on
// and the host variable is set. The count of 3 overrides the configured 4.
TEST(Requests, ANamedCameraIsSwitchedOnAndHandedToTheCaptureServer) {
  Dispatch d;
  d.plugin->TakePicture("Yard Porch", 3);
  const SharedState& gb = d.gb();
  EXPECT_EQ(gb.gnStatus(), 2);
  EXPECT_EQ(gb.gdtLastStatus(), d.clock.now());
  EXPECT_EQ(gb.gsCameraName(), "Yard Porch");
  EXPECT_TRUE(gb.gbCameraProvided());
  EXPECT_FALSE(gb.gbQuickSnap());
  EXPECT_EQ(gb.gnCurrentNumberOfImagesToTake(), 3);
  EXPECT_TRUE(gb.gbOverRideNbrImages());
  EXPECT_EQ(gb.gnMode(), 0);
  EXPECT_EQ(gb.gsCaptureFileName(), "Porch");  // the camera's row is loaded
  EXPECT_EQ(gb.gnDelay(), 700);
  EXPECT_TRUE(gb.gbSizeForm());
  EXPECT_EQ(d.device("A1").status, kDeviceStatusOn);
  EXPECT_EQ(d.variable("SnapwatchCamera"), "Yard Porch");

  auto capture = d.capture();
  ASSERT_EQ(capture->count("TakePicture"), 1u);
  const Args& args = capture->calls.back().args;
  // The capture server receives the host, the shared state and the annotation server, in that
  // order.
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].toObject(), d.plugin->hostObject());
  EXPECT_EQ(args[1].toObject(), d.gb().object());
  EXPECT_EQ(args[2].toObject(), d.plugin->annotationServer());
  EXPECT_EQ(d.servers.created(kAnnotationProgId), 1u);

  // The same camera again, already on: the quick path, with the configured image count.
  gb.gnStatus(0);
  // The name now matches and A1 is on, so the quick path runs. It sets the delay to 0, but
  // LoadCameraSettings then restores the row's 700. No count is given, so the configured 4
  // applies.
  d.plugin->TakePicture("Yard Porch");
  EXPECT_TRUE(gb.gbQuickSnap());
  EXPECT_EQ(gb.gnDelay(), 700);  // the row's delay replaces the 0 of the quick path
  EXPECT_EQ(gb.gnCurrentNumberOfImagesToTake(), 4);
  EXPECT_FALSE(gb.gbOverRideNbrImages());
  // Only the annotation and capture servers exist, so a repeat request creates neither again.
  EXPECT_EQ(d.servers.servers.size(), 2u);  // the servers are reused
}

// With no name given, the camera that is on is used. If no camera or more than one is on, the name
// becomes "None" or "Multiple". The request still reaches the capture server.
TEST(Requests, NoCameraNamedUsesTheOneThatIsOn) {
  const struct {
    std::vector<std::string> on;
    const char* name;
  } cases[] = {
      {{"A2"}, "Yard Gate"},
      {{}, "None"},
      {{"A1", "A2"}, "Multiple"},
  };
  for (const auto& c : cases) {
    Dispatch d;
    for (const auto& code : c.on) {
      d.host->SetDeviceStatus(code, kDeviceStatusOn);
    }
    d.plugin->TakePicture("");
    EXPECT_EQ(d.gb().gsCameraName(), c.name);
    EXPECT_EQ(d.gb().gnStatus(), 2);  // the capture server refuses the request itself
    EXPECT_FALSE(d.gb().gbCameraProvided());
    EXPECT_EQ(d.capture()->count("TakePicture"), 1u);
  }
}

// TakePicture starts the servers before StartTheSnap rejects the name. The capture server
// therefore exists but is never called, and the return comes before the status is set to 2.
TEST(Requests, AnUnknownCameraNeverReachesTheCaptureServer) {
  Dispatch d;
  d.plugin->TakePicture("Yard Shed");
  EXPECT_EQ(d.last("Snapwatch Info"), "Camera device Yard Shed is invalid");
  EXPECT_EQ(d.gb().gsCameraName(), "Undefined");
  EXPECT_EQ(d.gb().gnStatus(), 0);
  EXPECT_EQ(d.capture()->count("TakePicture"), 0u);
}

// Server creation in TakePicture sits outside stopAndReport, so the creation error reaches the
// caller. The status stays 0 because the step that sets it to 2 is never reached.
TEST(Requests, AServerThatCannotBeCreatedFailsTheRequest) {
  Dispatch d;
  d.servers.fail = true;
  try {
    d.plugin->TakePicture("Yard Porch");
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrCantCreateObject);
  }
  EXPECT_EQ(d.gb().gnStatus(), 0);
}

TEST(Motion, AnArmedZoneTakesAPictureWithItsCamera) {
  // With MsgLevel=0, the debug lines these tests look for are expected in the log.
  Dispatch d("[Options]\nMsgLevel=0\n");
  d.arm("C1", 1);
  d.arm("C2", 1);
  d.plugin->MotionDetected("Garden Motion");
  EXPECT_TRUE(d.logged("Request to take picture using camera Yard Porch"));
  EXPECT_EQ(d.gb().gsCameraName(), "Yard Porch");
  EXPECT_EQ(d.capture()->count("TakePicture"), 1u);
}

// A disarmed main alarm or zone returns quietly after the entry line. An unknown sensor is
// reported. So is a name differing only in case, because the sensor match is exact. No case
// creates a server.
TEST(Motion, DisarmedOrUnknownLogsOnlyWhatItShould) {
  const struct {
    int32_t mainAlarm, zone;
    const char* sensor;
    std::vector<std::string> after;  // lines after the entry line
  } cases[] = {
      {0, 1, "Garden Motion", {}},
      {1, 0, "Garden Motion", {}},
      {1, 1, "Attic Motion", {"Security zone not defined for Motion Sensor 'Attic Motion'"}},
      {1, 1, "garden motion", {"Security zone not defined for Motion Sensor 'garden motion'"}},
  };
  for (const auto& c : cases) {
    Dispatch d("[Options]\nMsgLevel=0\n");
    d.arm("C1", c.mainAlarm);
    d.arm("C2", c.zone);
    // Only the lines this call adds are compared, so lines logged at startup are left out.
    const size_t before = d.log.size();
    d.plugin->MotionDetected(c.sensor);
    std::vector<std::string> lines;
    for (size_t i = before; i < d.log.size(); ++i)
      lines.push_back(d.log[i].message);
    std::vector<std::string> expected{std::string("Entered Check_Motion for Motion Sensor ") +
                                      c.sensor};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(lines, expected) << c.sensor;
    EXPECT_TRUE(d.servers.servers.empty());
  }
}

// Each expected line is searched for under its own type, which checks the level each message is
// logged at rather than just its presence.
TEST(Requests, EachLineAtItsLevel) {
  Dispatch d("[Options]\nMsgLevel=0\n");
  d.arm("C1", 1);
  d.arm("C2", 1);
  d.plugin->MotionDetected("Garden Motion");
  d.plugin->SelectMenu("Snapwatch CapConfig");
  const struct {
    const char* type;
    const char* message;
  } expected[] = {
      {"Snapwatch Debug", "Entered Check_Motion for Motion Sensor Garden Motion"},
      {"Snapwatch Debug Level 2", "Request to take picture using camera Yard Porch"},
      {"Snapwatch Debug", "TakePicture - Starting Annotex"},
      {"Snapwatch Debug", "TakePicture - Starting Grabworks"},
      {"Snapwatch Debug", "Camera Switch - We have 2 Cameras"},
      {"Snapwatch Debug", "Camera Yard Gate Device String is  uses N/S Power supply False"},
      {"Snapwatch Debug", "Camera Switch Turned on device Yard Porch"},
      {"Snapwatch Debug", "StartTheSnap - Calling Grabworks"},
      {"Snapwatch Debug Level 2", "Request to show CapConfig Received"},
  };
  for (const auto& e : expected) {
    EXPECT_THAT(d.messages(e.type), ::testing::Contains(e.message)) << e.message;
  }
  // After ShutdownIO the zone list is gone: the motion routine reports and stops.
  d.plugin->ShutdownIO();
  d.plugin->MotionDetected("Garden Motion");
  EXPECT_EQ(d.last("Snapwatch Error"),
            report("Check_Motion()", 91, "Object variable or With block variable not set"));
}

// The ini sets Width 160 and Quality 60, and Height falls back to 200. The font size 9 is passed
// through unchanged. 6400480 is the fake server's answer. Invalid names return 0, but the
// annotation server is still created and counted, because that happens before the name check.
TEST(Thumbnails, TheSourceMustBeAPictureName) {
  const struct {
    const char* source;
    int32_t result;
  } cases[] = {
      {"/cap/Porch_2026-01-01_12-00-00.jpg", 6400480},
      {"/cap/Porch_2026-01-01_12-00-00~01z00028.jpg", 6400480},
      // "_" in the folder or in the capture name: the name is read from its end.
      {"/var/lib/snap_watch/html/Capture/Porch_2026-01-01_12-00-00a.jpg", 6400480},
      {"/cap/Back_Yard_2026-01-01_12-00-00.jpg", 6400480},
      {"/cap/Porch_2026-01-01.jpg", 0},
      {"/cap/Porch_2026-01-01_12-00-00_b.jpg", 0},
      {"/cap/Porch_backup.jpg", 0},
      {"/cap/Porch_2026-01-01_12-00-00.jpg/", 0},
  };
  for (const auto& c : cases) {
    Dispatch d("[Thumbs]\nWidth=160\nQuality=60\n");
    // MakeThumb ignores the arguments 0, 2 and 8.
    EXPECT_EQ(d.plugin->MakeThumb(c.source, "/thumbs/t.jpg", 0, 2, 8, int16_t{9}), c.result)
        << c.source;
    EXPECT_EQ(d.gb().gnImageUtilCount(), 1);
    auto annotation = d.annotation();
    if (c.result == 0) {
      EXPECT_EQ(d.last("Snapwatch Error"),
                std::string("Make_Thumb - File name '") + c.source + "' is invalid");
      EXPECT_EQ(annotation->count("MakeThumb"), 0u);
    } else {
      const Args& a = annotation->calls.back().args;
      ASSERT_EQ(a.size(), 8u);
      EXPECT_EQ(a[2].toText(), c.source);
      EXPECT_EQ(a[3].toText(), "/thumbs/t.jpg");
      EXPECT_EQ(a[4], Variant(int16_t{160}));
      EXPECT_EQ(a[5], Variant(int16_t{200}));
      EXPECT_EQ(a[6], Variant(int16_t{60}));
      EXPECT_EQ(a[7], Variant(int16_t{9}));
    }
  }
}

// Creating the annotation server waits on it, and the broker serves other requests meanwhile:
// thumbnails asked for at once. The first object made is kept and serves them all; a later
// one is released, never the one in use.
TEST(Thumbnails, CreationsThatOverlapKeepTheFirstServer) {
  Dispatch d;
  const std::string first = "/cap/Porch_2026-01-01_12-00-00.jpg";
  const std::string second = "/cap/Porch_2026-01-01_12-00-01.jpg";
  // inner starts at −1, so it stays there if the creation hook never runs.
  int32_t inner = -1;
  // The hook runs the second MakeThumb while the first is still creating its server. The inner
  // call creates servers[0] and keeps it. The outer call then creates servers[1] and drops it,
  // because annotation_ is already set.
  d.servers.whileCreating = [&](const std::string&) {
    inner = d.plugin->MakeThumb(second, "/thumbs/b.jpg", 0, 2, 8, int16_t{9});
  };
  EXPECT_EQ(d.plugin->MakeThumb(first, "/thumbs/a.jpg", 0, 2, 8, int16_t{9}), 6400480);
  EXPECT_EQ(inner, 6400480);
  ASSERT_EQ(d.servers.created(kAnnotationProgId), 2u);
  const auto kept = d.servers.servers[0];  // made by the request that came in meanwhile
  EXPECT_EQ(d.plugin->annotationServer(), kept);
  EXPECT_EQ(kept->count("MakeThumb"), 2u);
  EXPECT_EQ(d.servers.servers[1]->count("MakeThumb"), 0u);
  EXPECT_EQ(d.servers.servers[1].use_count(), 1);  // released: only the test's list holds it
  EXPECT_TRUE(d.messages("Snapwatch Error").empty());
}

// However many images a request asks for, a set takes at most 100.
TEST(Requests, TheImageCountOfARequestIsBounded) {
  // Counts above 100 are cut to 100 with a warning. A count of 0 or below means "not asked for",
  // so the configured 4 is used and no override is set.
  const struct {
    int16_t asked;
    int16_t taken;
    bool overridden;
    bool warned;
  } cases[] = {
      {3, 3, true, false},      {100, 100, true, false}, {101, 100, true, true},
      {30000, 100, true, true}, {0, 4, false, false},    {-2, 4, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    Dispatch d;
    d.plugin->TakePicture("Yard Porch", c.asked);
    EXPECT_EQ(d.gb().gnCurrentNumberOfImagesToTake(), c.taken);
    EXPECT_EQ(d.gb().gbOverRideNbrImages(), c.overridden);
    EXPECT_EQ(d.last("Snapwatch Warning") == "Request for " + std::to_string(c.asked) +
                                                 " images of camera Yard Porch - 100 are taken",
              c.warned);
  }
}

// SnapImage skips the busy check, so status 5 is left as it is. Creating the capture server sets
// captureRestart.
TEST(Requests, SnapImageCallsTheCaptureServerWithoutTheBusyRule) {
  Dispatch d;
  d.gb().gnStatus(5);
  d.plugin->SnapImage();
  EXPECT_THAT(d.messages("Test"), ::testing::ElementsAre("Creating Component"));
  EXPECT_EQ(d.capture()->count("TakePicture"), 1u);
  EXPECT_EQ(d.gb().gnStatus(), 5);
  EXPECT_TRUE(d.plugin->captureRestart());
}

// The first call switches the camera and clears captureRestart. The second call finds the name
// matching, A2 on and no restart pending, so it takes the quick path and sends no X10 command. An
// empty name returns without touching the camera.
TEST(Requests, SwitchCameraSwitchesOnceAndThenTakesTheQuickPath) {
  Dispatch d;
  d.plugin->SwitchCamera("Yard Gate");
  EXPECT_TRUE(d.gb().gbNewCameraSelected());
  EXPECT_FALSE(d.plugin->captureRestart());
  EXPECT_EQ(d.device("A2").status, kDeviceStatusOn);
  const size_t commands = d.x10().size();
  d.plugin->SwitchCamera("Yard Gate");
  EXPECT_FALSE(d.gb().gbNewCameraSelected());
  EXPECT_TRUE(d.gb().gbQuickSnap());
  EXPECT_EQ(d.x10().size(), commands);
  d.plugin->SwitchCamera("");
  EXPECT_EQ(d.gb().gsCameraName(), "Yard Gate");
}

// Only A2 is on, so its settings load and no message box appears. The name list keeps index 0
// empty and then holds the cameras from row 1. With A2 off, the warning is shown but the preview
// still opens.
TEST(Preview, TheMenuChoiceOpensThePreviewOnTheCurrentCamera) {
  Dispatch d;
  d.host->SetDeviceStatus("A2", kDeviceStatusOn);
  d.plugin->SelectMenu("Snapwatch CapPreview");
  EXPECT_TRUE(d.boxes.shown.empty());
  EXPECT_EQ(d.gb().gnMode(), 1);
  EXPECT_EQ(d.gb().gsCameraName(), "Yard Gate");
  auto capture = d.capture();
  ASSERT_EQ(capture->count("ShowCapPreview"), 1u);
  EXPECT_EQ(capture->calls.back().args[3].toTextArray(),
            (std::vector<std::string>{"", "Yard Porch", "Yard Gate"}));

  d.host->SetDeviceStatus("A2", kDeviceStatusOff);
  d.plugin->SelectMenu("Snapwatch CapPreview");
  ASSERT_EQ(d.boxes.shown.size(), 1u);
  EXPECT_EQ(d.boxes.shown[0].first, "Warning - did not find just one camera in ON state");
  EXPECT_EQ(capture->count("ShowCapPreview"), 2u);
}

}  // namespace
}  // namespace sw::testing
