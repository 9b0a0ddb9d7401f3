#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/hspi.h"
#include "plugin/testing/harness.h"

namespace sw::testing {
namespace {

using ::testing::ElementsAre;

constexpr const char* kCameraType = "X10 Camera";

struct CameraSpec {
  const char* code;  // house code letter and unit
  int32_t status;
  const char* deviceString;
  bool nonStandard = false;
};

// A started plug-in whose cameras are named "Cam " + their code.
struct Switching : Harness {
  explicit Switching(const std::vector<CameraSpec>& cameras) {
    std::string zones = "[ZoneCameraAssmts]\nSnapwatch Main Alarm=Main Alarm\n";
    int n = 0;
    for (const auto& c : cameras) {
      ++n;
      zones += "Sensor" + std::to_string(n) + "=Zone" + std::to_string(n) + "~Cam " + c.code + "~" +
               (c.nonStandard ? "True" : "False") + "\n";
    }
    std::string records = "[CameraSettings]\n";
    for (const auto& c : cameras) {
      records += std::string("Cam ") + c.code + "=1~4~160~110~128~128~/cap/~Frame " + c.code +
                 "~0~10~1~8~0\n";
    }
    writeIni("[Settings]\nBaseCode=Z\nCameraDeviceType=" + std::string(kCameraType) + "\n" + zones +
             records);
    addDevice("Snapwatch", "Main Alarm", "Z", "1", "Snapwatch");
    for (const auto& c : cameras) {
      addDevice("Cam", c.code, std::string(1, c.code[0]), std::string(c.code + 1), "", kCameraType,
                c.status, c.deviceString);
    }
    start();
  }
};

constexpr int32_t kOn = kDeviceStatusOn;
constexpr int32_t kOff = kDeviceStatusOff;

TEST(CameraSwitch, OthersOfTheGroupAreMarkedOffAndOtherGroupsCommandedOff) {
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
  Switching s({{"A3", kOff, ""},
               {"A1", kOff, "XCam On"},
               {"A2", kOff, "Idle"},
               {"A4", kOn, "", /*nonStandard=*/true},
               {"B3", kOn, ""}});
  s.plugin->camera_switch("Cam A3");
  EXPECT_THAT(s.x10(), ElementsAre("A4 OFF", "B3 OFF", "A3 On"));
  EXPECT_EQ(s.device("A1").deviceString, "XCam Off");  // a stale "XCam On" is corrected
  EXPECT_EQ(s.device("A2").deviceString, "Idle");      // off with another string: left alone
  EXPECT_EQ(s.device("A4").status, kOff);
  EXPECT_EQ(s.device("A4").deviceString, "XCam Off");
  EXPECT_EQ(s.device("B3").deviceString, "XCam Off");
}

TEST(CameraSwitch, AHouseCodeLetterInLowerCaseIsTheSameHouse) {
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
  s.host->SetUnconfirmedCommands("A1", 3);
  const Date before = s.clock.now();
  s.plugin->camera_switch("Cam A1");
  EXPECT_THAT(s.x10(), ElementsAre("A1 On", "A1 On", "A1 On"));
  EXPECT_THAT(s.messages("Snapwatch Warning"),
              ElementsAre("Camera Switch - Failure Turning on A1 Count 1",
                          "Camera Switch - Failure Turning on A1 Count 2",
                          "Camera Switch - Failure Turning on A1 Count 3"));
  EXPECT_THAT(s.waits, ElementsAre(1, 1, 1));
  EXPECT_NEAR(secondsBetween(before, s.clock.now()), 3, 1e-3);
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

}  // namespace
}  // namespace sw::testing
