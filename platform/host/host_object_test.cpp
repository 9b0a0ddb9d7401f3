/*
 * Tests of HostObject driven through its automation members (callMethod, getProperty,
 * putProperty), the way the plug-in reaches it. The fixture opens a host on a temporary home with
 * a ManualClock. It collects every log line and hands the host a FakeLauncher that writes each
 * start into a shared LaunchRecord, so the script tests check what would have started without
 * running anything. Opening twice on the same folder shows what a restart keeps (devices, events)
 * and what it drops (variables). Refusals are checked by error number through errorOf: 9 for an
 * index out of range, 5 for a stale device or a refused entry, 75 for a refused file name.
 */
#include "platform/host/host_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/testing/error_of.h"
#include "platform/host/host_device.h"
#include "platform/host/temp_home_for_test.h"

namespace sw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the fake launcher saw, shared with the test after the host took the launcher.
struct LaunchRecord {
  // One start, as the launcher was asked for it; `ended` is set by the test to let the fake
  // finish, or by FakeProcess::kill.
  struct Launch {
    std::filesystem::path program;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::filesystem::path workingDirectory;
    bool ended = false;
    bool killed = false;
  };
  // In start order; each FakeProcess keeps its position in this vector.
  std::vector<Launch> launches;
};

// The script process as the host sees it; all its state lives in the shared record, so the test
// can end it or see it killed.
class FakeProcess final : public ScriptProcess {
 public:
  FakeProcess(std::shared_ptr<LaunchRecord> record, size_t index)
      : record_(std::move(record)), index_(index) {}
  // 1000 plus the launch's position, so each launch has its own pid.
  int pid() const override { return 1000 + static_cast<int>(index_); }
  // Exit code 0 once the launch is marked ended; nullopt means it still runs.
  std::optional<int> poll() override {
    if (launch().ended) return 0;
    return std::nullopt;
  }
  // Marks the launch ended as well, so a later poll reports it gone; 128 + 9 is the status a shell
  // reports for a process ended by signal 9.
  int kill() override {
    launch().killed = launch().ended = true;
    return 128 + 9;
  }
  // Does nothing, so a fake ends only through kill or the test setting `ended`.
  void terminate() override {}
  // Answers at once with poll's result and ignores the bound, so no test ever waits.
  std::optional<int> waitForExit(std::chrono::milliseconds) override { return poll(); }

 private:
  // Indexes afresh on each call, because later push_backs into `launches` may move its elements.
  LaunchRecord::Launch& launch() { return record_->launches[index_]; }
  std::shared_ptr<LaunchRecord> record_;
  size_t index_;
};

// Records every start and gives back a FakeProcess tied to the new entry.
class FakeLauncher final : public ProcessLauncher {
 public:
  explicit FakeLauncher(std::shared_ptr<LaunchRecord> record) : record_(std::move(record)) {}
  std::unique_ptr<ScriptProcess> start(const std::filesystem::path& program,
                                       const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environment,
                                       const std::filesystem::path& dir) override {
    // `ended` and `killed` start false.
    record_->launches.push_back({program, argv, environment, dir});
    // size() - 1 is the entry just pushed.
    return std::make_unique<FakeProcess>(record_, record_->launches.size() - 1);
  }

 private:
  std::shared_ptr<LaunchRecord> record_;
};

using tests::errorOf;

class HostObjectTest : public ::testing::Test {
 protected:
  // Every call makes a new host on the same folder, clock, log lines and launch record, so two
  // calls in one test act as a restart. The host takes the launcher, but `launched` still shares
  // its record with the test.
  std::shared_ptr<HostObject> open() {
    HostOptions options;
    // Each log line of the host is kept, in order, for the checks.
    options.logOutput = [this](std::string_view line) { lines.emplace_back(line); };
    options.launcher = std::make_unique<FakeLauncher>(launched);
    auto h = createHost(dir.path(), clock, std::move(options));
    return h;
  }
  // Adds a device the way the plug-in does: by name, then property by property.
  void addDevice(const ObjectRef& h, const std::string& location, const std::string& name,
                 const std::string& hc, const std::string& dc) {
    // NewDevice gives the 1-based index GetDevice takes; the location and the two code parts
    // follow as properties.
    Variant index = callMethod(h, "NewDevice", {Variant(name)});
    ObjectRef device = callMethod(h, "GetDevice", {index}).toObject();
    putProperty(device, "location", Variant(location));
    putProperty(device, "hc", Variant(hc));
    putProperty(device, "dc", Variant(dc));
  }
  // One string with a newline after each line, so HasSubstr can search the whole log.
  std::string allLines() const {
    std::string all;
    for (const auto& l : lines)
      all += l + "\n";
    return all;
  }
  // Only a shebang; nothing runs with the fake launcher, but Run needs the file to exist
  // (missing.sh gives False).
  void writeScript(const std::string& name) {
    std::ofstream(dir.path() / "scripts" / name) << "#!/bin/sh\n";
  }

  // A fresh home folder per test.
  TempHomeForTest dir;
  // Starts at a fixed time, the one whose stamp the writelog test expects.
  ManualClock clock{makeDate({2026, 5, 6, 7, 8, 9})};
  std::vector<std::string> lines;
  // Shared with every launcher that open() makes.
  std::shared_ptr<LaunchRecord> launched = std::make_shared<LaunchRecord>();
};

TEST_F(HostObjectTest, HomeFoldersAndAppPath) {
  HostOptions options;
  auto home = dir.path() / "home";
  // The home is given with a trailing "/", and GetAppPath is still expected without it.
  auto h = createHost(home.string() + "/", clock, std::move(options));
  for (const char* sub : {"config", "html/Capture", "scripts", "help", "logs", "data"})
    EXPECT_TRUE(std::filesystem::is_directory(home / sub)) << sub;
  // No log output is set here; the default options are used.
  EXPECT_EQ(callMethod(h, "GetAppPath"), Variant(home.string()));
  EXPECT_TRUE(std::filesystem::exists(home / "data" / "devices.sqlite"));
}

TEST_F(HostObjectTest, DevicesSurviveARestartOfTheHost) {
  {
    // This host's reference is dropped at the block's end, before the second open reads the same
    // store.
    ObjectRef h = open();
    addDevice(h, "Outside", "Porch Camera", "A", "1");
    addDevice(h, "Snapwatch", "Main Alarm", "B", "1");
    // Index 2 is the second device added.
    ObjectRef alarm = callMethod(h, "GetDevice", {Variant(2)}).toObject();
    putProperty(alarm, "iotype", Variant(4));
    putProperty(alarm, "interface", Variant("Snapwatch"));
    putProperty(alarm, "Status", Variant(17));
    putProperty(alarm, "misc", Variant(0));
    putProperty(alarm, "dev_type_string", Variant("Security Control"));
    callMethod(h, "SetDeviceString", {Variant("B1"), Variant("armed text")});
    // "\x02" ends a value name and "\x01" an entry; the literals are split because a hex escape
    // takes every hex digit after it, so "\x020" would be one character.
    callMethod(h, "DeviceValuesAdd",
               {Variant("B1"),
                Variant("Disarmed\x02"
                        "0\x01"
                        "Armed\x02"
                        "1"),
                Variant(true)});
    // A program-side member, also reached through callMethod.
    callMethod(h, "SetDeviceValue", {Variant("B1"), Variant(1)});
    // Switching A1 on here is later seen as its stored status after the restart.
    EXPECT_TRUE(callMethod(h, "ExecX10",
                           {Variant("A1"), Variant("On"), Variant(0), Variant(0), Variant(true)})
                    .toBool());
  }
  // Reads the same data/devices.sqlite the first host wrote.
  ObjectRef h = open();
  EXPECT_EQ(callMethod(h, "DeviceCount").toLong(), 2);
  ObjectRef alarm = callMethod(h, "GetDevice", {Variant(2)}).toObject();
  EXPECT_EQ(getProperty(alarm, "name"), Variant("Main Alarm"));
  EXPECT_EQ(getProperty(alarm, "location"), Variant("Snapwatch"));
  EXPECT_EQ(getProperty(alarm, "hc"), Variant("B"));
  EXPECT_EQ(getProperty(alarm, "dc"), Variant("1"));
  EXPECT_EQ(getProperty(alarm, "iotype").toLong(), 4);
  EXPECT_EQ(getProperty(alarm, "interface"), Variant("Snapwatch"));
  EXPECT_EQ(getProperty(alarm, "Status").toLong(), 17);
  EXPECT_EQ(getProperty(alarm, "dev_type_string"), Variant("Security Control"));
  EXPECT_EQ(getProperty(alarm, "misc").toLong(), 0);
  EXPECT_GT(getProperty(alarm, "ref").toLong(), 0);
  EXPECT_EQ(callMethod(h, "DeviceString", {Variant("B1")}), Variant("armed text"));
  // Found by "location name", the value set by SetDeviceValue before the restart.
  EXPECT_EQ(callMethod(h, "DeviceValueByName", {Variant("Snapwatch Main Alarm")}).toLong(), 1);
  EXPECT_EQ(callMethod(h, "DeviceStatus", {Variant("A1")}).toLong(), kDeviceStatusOn);
  // The ObjectRef is the HostObject itself; [1] is the second device in creation order.
  auto stored = static_cast<HostObject&>(*h).devices()[1].values;
  EXPECT_THAT(stored, ElementsAre(DeviceValueName{"Disarmed", 0}, DeviceValueName{"Armed", 1}));
}

// The full name is the location, one space, then the name; the code is the house code followed by
// the device code.
TEST_F(HostObjectTest, GetDeviceCodeByLocationAndName) {
  ObjectRef h = open();
  addDevice(h, "Outside", "Porch Camera", "A", "1");
  addDevice(h, "Snapwatch", "Main Alarm", "C", "1");
  addDevice(h, "Snapwatch", "Back Yard Alarm", "C", "12");
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {
      {"Outside Porch Camera", "A1"},
      {"outside porch CAMERA", "A1"},  // names match without regard to case
      {"Snapwatch Back Yard Alarm", "C12"},
      {"Porch Camera", ""},  // the location is part of the name
      {"Outside  Porch Camera", ""},
      {"", ""},
  };
  // Each failing case gives an empty code, not an error.
  for (const auto& c : cases)
    EXPECT_EQ(callMethod(h, "GetDeviceCode", {Variant(c.name)}), Variant(c.code)) << c.name;
}

// Indexes run from 1 to DeviceCount; 0 and one past the count both give error 9.
TEST_F(HostObjectTest, NewDeviceGivesTheIndexOfGetDeviceAndOutOfRangeIsAnError) {
  ObjectRef h = open();
  addDevice(h, "Outside", "One", "A", "1");
  Variant index = callMethod(h, "NewDevice", {Variant("Two")});
  EXPECT_EQ(index.toLong(), 2);
  EXPECT_EQ(getProperty(callMethod(h, "GetDevice", {index}).toObject(), "name"), Variant("Two"));
  EXPECT_EQ(errorOf([&] { callMethod(h, "GetDevice", {Variant(0)}); }), 9);
  EXPECT_EQ(errorOf([&] { callMethod(h, "GetDevice", {Variant(3)}); }), 9);
}

// DeleteIODevices removes every device whose interface matches, here the first and third, and
// leaves the porch camera.
TEST_F(HostObjectTest, DeletingDevices) {
  ObjectRef h = open();
  addDevice(h, "Snapwatch", "Main Alarm", "C", "1");
  addDevice(h, "Outside", "Porch Camera", "A", "1");
  addDevice(h, "Snapwatch", "Zone", "C", "2");
  for (int i : {1, 3})
    putProperty(callMethod(h, "GetDevice", {Variant(i)}).toObject(), "interface",
                Variant("Snapwatch"));
  ObjectRef porch = callMethod(h, "GetDevice", {Variant(2)}).toObject();
  // Taken before the delete, to use it once its device is gone.
  ObjectRef zone = callMethod(h, "GetDevice", {Variant(3)}).toObject();

  callMethod(h, "DeleteIODevices", {Variant("Snapwatch")});
  EXPECT_EQ(callMethod(h, "DeviceCount").toLong(), 1);
  EXPECT_EQ(callMethod(h, "GetDeviceCode", {Variant("Outside Porch Camera")}), Variant("A1"));
  // A device object outlives its device; using it then is an error, not a crash.
  EXPECT_EQ(errorOf([&] { getProperty(zone, "name"); }), 5);
  EXPECT_EQ(errorOf([&] { putProperty(zone, "name", Variant("x")); }), 5);

  // DeleteDevice takes the device's ref, not its index.
  callMethod(h, "DeleteDevice", {getProperty(porch, "ref")});
  EXPECT_EQ(callMethod(h, "DeviceCount").toLong(), 0);
}

// The cases run in order and each status follows from the one before: codes and commands match in
// any case, " on " is trimmed, "Dim" and a missing device send nothing and leave A1 as it was.
TEST_F(HostObjectTest, ExecX10SwitchesTheDevice) {
  ObjectRef h = open();
  addDevice(h, "Outside", "Porch Camera", "A", "1");
  struct Case {
    const char* code;
    const char* command;
    bool sent;
    int32_t status;  // afterwards
  } cases[] = {
      {"A1", "On", true, kDeviceStatusOn},   {"a1", "OFF", true, kDeviceStatusOff},
      {"A1", " on ", true, kDeviceStatusOn}, {"A1", "Dim", false, kDeviceStatusOn},
      {"A2", "Off", false, kDeviceStatusOn},  // no such device: nothing sent
      {"A1", "off", true, kDeviceStatusOff},
  };
  for (const auto& c : cases) {
    Variant sent = callMethod(
        h, "ExecX10", {Variant(c.code), Variant(c.command), Variant(0), Variant(0), Variant(true)});
    EXPECT_EQ(sent, Variant(c.sent)) << c.code << " " << c.command;
    EXPECT_EQ(callMethod(h, "DeviceStatus", {Variant("A1")}).toLong(), c.status) << c.command;
    EXPECT_EQ(callMethod(h, "isonbyname", {Variant("Outside Porch Camera")}).toBool(),
              c.status == kDeviceStatusOn);
  }
}

// The count drops by one for each command to A1: two unconfirmed commands give False and leave its
// status Off, and the third is confirmed and switches it On.
TEST_F(HostObjectTest, ADeviceCanLeaveCommandsUnconfirmed) {
  ObjectRef h = open();
  addDevice(h, "Outside", "Porch Camera", "A", "1");
  addDevice(h, "Outside", "Garage Camera", "A", "2");
  callMethod(h, "SetUnconfirmedCommands", {Variant("A1"), Variant(2)});
  auto on = [&](const char* code) {
    return callMethod(h, "ExecX10",
                      {Variant(code), Variant("On"), Variant(0), Variant(0), Variant(true)})
        .toBool();
  };
  EXPECT_FALSE(on("A1"));
  EXPECT_TRUE(on("A2"));  // only the device told so fails
  EXPECT_FALSE(on("A1"));
  EXPECT_EQ(callMethod(h, "DeviceStatus", {Variant("A1")}).toLong(), kDeviceStatusOff);
  EXPECT_TRUE(on("A1"));
  EXPECT_EQ(callMethod(h, "DeviceStatus", {Variant("A1")}).toLong(), kDeviceStatusOn);
  // Each unconfirmed command also leaves a line in the log.
  EXPECT_THAT(allLines(), HasSubstr("X10 command \"On\" to \"A1\" was not confirmed"));
}

// With no wait function given, the ManualClock is advanced by the seconds asked for and a negative
// wait adds none: 1 + 0.5 + 0 = 1.5.
TEST_F(HostObjectTest, WaitsecsPassesOnlyTheInjectedTime) {
  ObjectRef h = open();
  Date before = clock.now();
  callMethod(h, "waitsecs", {Variant(1)});
  callMethod(h, "waitsecs", {Variant(0.5)});
  callMethod(h, "waitsecs", {Variant(-3)});
  EXPECT_NEAR(secondsBetween(before, clock.now()), 1.5, 1e-3);
}

// Steps: add Old=9; replace with an empty list, which empties it; add Disarmed=0 and Armed=1 (the
// trailing separator adds nothing); add Armed=5 and "broken", which has no "\x02" and is dropped
// while Armed takes 5 in place.
TEST_F(HostObjectTest, DeviceValuesAddReplacesOrAdds) {
  auto host = open();
  ObjectRef h = host;
  addDevice(h, "Snapwatch", "Zone", "C", "2");
  auto values = [&] { return host->devices()[0].values; };
  callMethod(h, "DeviceValuesAdd",
             {Variant("C2"),
              Variant("Old\x02"
                      "9"),
              Variant(true)});
  callMethod(h, "DeviceValuesAdd", {Variant("C2"), Variant(""), Variant(false)});
  EXPECT_TRUE(values().empty());
  callMethod(h, "DeviceValuesAdd",
             {Variant("C2"),
              Variant("Disarmed\x02"
                      "0\x01"
                      "Armed\x02"
                      "1\x01"),
              Variant(true)});
  callMethod(h, "DeviceValuesAdd",
             {Variant("C2"),
              Variant("Armed\x02"
                      "5\x01"
                      "broken"),
              Variant(true)});
  EXPECT_THAT(values(), ElementsAre(DeviceValueName{"Disarmed", 0}, DeviceValueName{"Armed", 5}));
}

// Getters on an unknown code or name give 0, "" or False; setters only log.
TEST_F(HostObjectTest, UnknownDeviceCodes) {
  ObjectRef h = open();
  EXPECT_EQ(callMethod(h, "DeviceStatus", {Variant("Z9")}).toLong(), 0);
  EXPECT_EQ(callMethod(h, "DeviceString", {Variant("Z9")}), Variant(""));
  EXPECT_EQ(callMethod(h, "DeviceValue", {Variant("Z9")}).toLong(), 0);
  EXPECT_EQ(callMethod(h, "DeviceValueByName", {Variant("Nowhere Nothing")}).toLong(), 0);
  EXPECT_FALSE(callMethod(h, "isonbyname", {Variant("Nowhere Nothing")}).toBool());
  callMethod(h, "SetDeviceStatus", {Variant("Z9"), Variant(2)});
  EXPECT_THAT(allLines(), HasSubstr("SetDeviceStatus: no device has the code \"Z9\""));
}

// Files are kept in config/. A missing key gives the fallback, and section and key names match in
// any case. GetINISection joins key=value entries with a NUL and keeps the quotes, while
// GetIniSetting gives the quoted value without them. A missing file gives an empty section.
TEST_F(HostObjectTest, SettingsFilesOfTheConfigFolder) {
  ObjectRef h = open();
  const Variant file("hspi_Snapwatch.ini");
  EXPECT_EQ(callMethod(h, "GetIniSetting",
                       {Variant("Settings"), Variant("BaseCode"), Variant("0"), file}),
            Variant("0"));
  callMethod(
      h, "SaveINISetting",
      {Variant("ZoneCameraAssmts"), Variant("Snapwatch Main Alarm"), Variant("Main Alarm"), file});
  callMethod(h, "SaveINISetting",
             {Variant("ZoneCameraAssmts"), Variant("Snapwatch Porch"), Variant("\"x\""), file});
  EXPECT_EQ(
      callMethod(h, "GetINISection", {Variant("zonecameraassmts"), file}),
      Variant(std::string("Snapwatch Main Alarm=Main Alarm") + '\0' + "Snapwatch Porch=\"x\""));
  EXPECT_EQ(
      callMethod(h, "GetIniSetting",
                 {Variant("ZoneCameraAssmts"), Variant("snapwatch porch"), Variant(""), file}),
      Variant("x"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "hspi_Snapwatch.ini"));
  callMethod(h, "ClearINISection", {Variant("ZoneCameraAssmts"), file});
  EXPECT_EQ(callMethod(h, "GetINISection", {Variant("ZoneCameraAssmts"), file}), Variant(""));
  EXPECT_EQ(callMethod(h, "GetINISection", {Variant("Missing"), Variant("none.ini")}), Variant(""));
}

TEST_F(HostObjectTest, SettingsFileNamesThatLeaveTheConfigFolderAreRefused) {
  ObjectRef h = open();
  std::filesystem::create_directories(dir.path() / "config" / "sub");
  // Only a plain file name directly in config/ is taken; "sub/inside.ini" is refused though
  // config/sub exists.
  for (const char* name : {"../outside.ini", "sub/inside.ini", "..", ".", "", "/tmp/abs.ini"}) {
    lines.clear();
    EXPECT_EQ(callMethod(h, "GetIniSetting",
                         {Variant("S"), Variant("K"), Variant("fallback"), Variant(name)}),
              Variant("fallback"))
        << name;
    EXPECT_EQ(callMethod(h, "GetINISection", {Variant("S"), Variant(name)}), Variant("")) << name;
    EXPECT_EQ(errorOf([&] {
                callMethod(h, "SaveINISetting",
                           {Variant("S"), Variant("K"), Variant("v"), Variant(name)});
              }),
              75)
        << name;
    EXPECT_EQ(errorOf([&] {
                callMethod(h, "ClearINISection", {Variant("S"), Variant(name)});
              }),
              75)
        << name;
    // One log line for each of the four calls; the third is SaveINISetting's.
    ASSERT_EQ(lines.size(), 4u) << name;
    EXPECT_THAT(lines[2], HasSubstr("SaveINISetting refused the settings file name \"" +
                                    std::string(name) + "\""));
  }
  // None of the refused names left a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.ini"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "sub" / "inside.ini"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/abs.ini"));
}

// Each case would put a line break, a NUL, an "=" in a key or a section header where it does not
// belong. It must give error 5, leave the file byte for byte as before and log one line that holds
// no CR or LF itself.
TEST_F(HostObjectTest, SettingsEntriesThatWouldBreakTheirLineAreRefused) {
  ObjectRef h = open();
  const Variant file("hspi_Snapwatch.ini");
  const std::string before = "[Settings]\nPreCaptureName=keep\n";
  std::ofstream(dir.path() / "config" / "hspi_Snapwatch.ini") << before;
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } cases[] = {
      {"Settings", "PreCaptureName", "x\n[Options]\nMsgLevel=0"},
      {"Settings", "PreCaptureName", "x\rMsgLevel=0"},
      {"Settings", "PreCaptureName", std::string("x\0y", 3)},
      {"Settings", "Pre\nMsgLevel", "0"},
      {"Settings", "Key=Value", "0"},
      {"Settings]\n[Options", "MsgLevel", "0"},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(errorOf([&] {
                callMethod(h, "SaveINISetting",
                           {Variant(c.section), Variant(c.key), Variant(c.value), file});
              }),
              5)
        << c.key;
    EXPECT_EQ(readWholeFile(dir.path() / "config" / "hspi_Snapwatch.ini"), before) << c.key;
    ASSERT_EQ(lines.size(), 1u) << c.key;
    EXPECT_THAT(lines[0], HasSubstr("SaveINISetting refused an entry that would break its line"));
    // The log line stays one line.
    EXPECT_EQ(lines[0].find_first_of("\r\n"), std::string::npos);
  }
}

// Keys and values come in pairs; values lose their leading spaces but keep inner ones (" 1~ 2"
// becomes "1~ 2"). The old section goes whole, so "Gone" is no longer there, and the Settings
// section is untouched.
TEST_F(HostObjectTest, ASettingsSectionIsReplacedWholeOrNotAtAll) {
  ObjectRef h = open();
  const Variant file("hspi_Snapwatch.ini");
  const auto path = dir.path() / "config" / "hspi_Snapwatch.ini";
  std::ofstream(path) << "[Settings]\nNameLoc=0\n[CameraSettings]\nGone=1~2\nYard=3~4\n";
  auto save = [&](std::vector<std::string> keysAndValues, const Variant& in) {
    return errorOf([&] {
      callMethod(h, "SaveINISection", {Variant("CameraSettings"), Variant(keysAndValues), in});
    });
  };
  EXPECT_EQ(save({"Yard", " 1~ 2", "Porch Cam", " 5~/cap/~Frame"}, file), 0);
  EXPECT_EQ(callMethod(h, "GetINISection", {Variant("CameraSettings"), file}),
            Variant(std::string("Yard=1~ 2") + '\0' + "Porch Cam=5~/cap/~Frame"));  // trimmed
  EXPECT_EQ(
      callMethod(h, "GetIniSetting", {Variant("Settings"), Variant("NameLoc"), Variant(""), file}),
      Variant("0"));

  // One entry that could not be read back: nothing of the section is written or lost.
  const auto before = readWholeFile(path);
  // One bad entry anywhere, or a key with no value, refuses the whole list.
  const struct {
    std::vector<std::string> keysAndValues;
    int error;
  } refused[] = {
      {{"Yard", "1", "Cam=2", "3"}, 5},       // "=" in a key
      {{"Yard", "1", "[Settings]", "3"}, 5},  // a key read as a header
      {{"Yard", "1", "Porch", "a\nb=c"}, 5},  // a line break in a value
      {{"Yard", "1", "Porch"}, 5},            // a key without its value
  };
  for (const auto& r : refused) {
    lines.clear();
    EXPECT_EQ(save(r.keysAndValues, file), r.error);
    EXPECT_EQ(readWholeFile(path), before);
  }
  // A refused file name gives 75, not 5, and also leaves the file as it was.
  EXPECT_EQ(save({"Yard", "1"}, Variant("../outside.ini")), 75);
  EXPECT_EQ(readWholeFile(path), before);
  lines.clear();
  // The log line names the first key that would not read back.
  save({"Yard", "1", "Cam=2", "3"}, file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("SaveINISection refused an entry that would not read back"));
  EXPECT_THAT(lines[0], HasSubstr("key \"Cam=2\"; the section was not written"));
}

// Without the key the version is kDefaultInterfaceVersion; the key is read from the Host section
// of kHostSettingsFile, here written through SaveINISetting.
TEST_F(HostObjectTest, InterfaceVersionIsAHostSetting) {
  ObjectRef h = open();
  EXPECT_EQ(callMethod(h, "InterfaceVersion").toLong(), 3);
  callMethod(
      h, "SaveINISetting",
      {Variant("Host"), Variant("InterfaceVersion"), Variant("1"), Variant(kHostSettingsFile)});
  EXPECT_EQ(callMethod(h, "InterfaceVersion").toLong(), 1);
}

// Unknown and newly created variables read as ""; names match in any case; CreateVar on an
// existing name keeps its value; a new host starts with none.
TEST_F(HostObjectTest, VariablesLiveInMemoryOnly) {
  {
    ObjectRef h = open();
    EXPECT_EQ(callMethod(h, "getvar", {Variant("SnapwatchCamera")}), Variant(""));
    callMethod(h, "CreateVar", {Variant("SnapwatchCamera")});
    EXPECT_EQ(callMethod(h, "getvar", {Variant("SnapwatchCamera")}), Variant(""));
    callMethod(h, "SaveVar", {Variant("SnapwatchCamera"), Variant("None Selected")});
    callMethod(h, "CreateVar", {Variant("snapwatchcamera")});  // creating again keeps the value
    EXPECT_EQ(callMethod(h, "getvar", {Variant("SNAPWATCHCAMERA")}), Variant("None Selected"));
  }
  ObjectRef h = open();
  EXPECT_EQ(callMethod(h, "getvar", {Variant("SnapwatchCamera")}), Variant(""));
}

// NewEvent gives an Integer, the same number for the same name in any case; GetEvent with an
// unknown number gives 9. After the restart the event, its misc values and its script are still
// there, and triggering it starts scripts/<name> with only the name as argv, scripts/ as working
// folder and SNAPWATCH_HOME set.
TEST_F(HostObjectTest, EventsRunTheirScript) {
  {
    ObjectRef h = open();
    writeScript("post.sh");
    Variant number = callMethod(h, "NewEvent", {Variant("Snapwatch_PostEvent")});
    EXPECT_EQ(number.type(), Variant::Type::Integer);
    EXPECT_EQ(callMethod(h, "NewEvent", {Variant("snapwatch_postevent")}), number);
    ObjectRef event = callMethod(h, "GetEvent", {number}).toObject();
    putProperty(event, "misc", Variant(16));
    putProperty(event, "misc2", Variant(8));
    putProperty(event, "scripts", Variant("post.sh"));
    EXPECT_EQ(errorOf([&] { callMethod(h, "GetEvent", {Variant(99)}); }), 9);
  }
  ObjectRef h = open();  // events are kept
  EXPECT_TRUE(callMethod(h, "TriggerEvent", {Variant("Snapwatch_PostEvent")}).toBool());
  ASSERT_EQ(launched->launches.size(), 1u);
  const auto& launch = launched->launches[0];
  EXPECT_EQ(launch.program, dir.path() / "scripts" / "post.sh");
  EXPECT_THAT(launch.argv, ElementsAre("post.sh"));
  EXPECT_EQ(launch.workingDirectory, dir.path() / "scripts");
  EXPECT_THAT(launch.environment, testing::Contains("SNAPWATCH_HOME=" + dir.path().string()));
  ObjectRef event = callMethod(h, "GetEvent", {Variant(1)}).toObject();
  EXPECT_EQ(getProperty(event, "misc").toLong(), 16);
  EXPECT_EQ(getProperty(event, "misc2").toLong(), 8);

  // An unknown event gives False and starts nothing.
  EXPECT_FALSE(callMethod(h, "TriggerEvent", {Variant("No Such Event")}).toBool());
  EXPECT_EQ(launched->launches.size(), 1u);
}

TEST_F(HostObjectTest, ScriptNamesThatLeaveTheScriptsFolderAreRefused) {
  ObjectRef h = open();
  writeScript("ok.sh");
  std::filesystem::create_directories(dir.path() / "scripts" / "a");
  std::ofstream(dir.path() / "scripts" / "a" / "b") << "#!/bin/sh\n";
  // Any name with a slash, a dot name, an empty name or an absolute path is refused with one log
  // line, even when such a file exists.
  for (const char* name : {"../x", "a/b", "..", ".", "", "/bin/true", "ok.sh/"}) {
    lines.clear();
    EXPECT_FALSE(callMethod(h, "Run", {Variant(name)}).toBool()) << name;
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_THAT(lines[0], HasSubstr("Run refused the script name \"" + std::string(name) + "\""));
  }
  EXPECT_FALSE(callMethod(h, "Run", {Variant("missing.sh")}).toBool());
  EXPECT_TRUE(launched->launches.empty());
  EXPECT_TRUE(callMethod(h, "Run", {Variant("ok.sh")}).toBool());
  EXPECT_EQ(launched->launches.size(), 1u);
}

// With a 5-second limit: slow.sh starts at 0 s and slower.sh at 3 s; at 4.9 s both run. waitsecs
// then moves the clock to 5.1 s and slow.sh is killed with no superviseScripts call in between,
// while slower.sh at 2.1 s is left. Once it ends on its own it is reaped, not killed.
TEST_F(HostObjectTest, AScriptIsStoppedAfterItsTimeLimit) {
  auto host = open();
  ObjectRef h = host;
  writeScript("slow.sh");
  writeScript("slower.sh");
  callMethod(
      h, "SaveINISetting",
      {Variant("Host"), Variant("ScriptTimeLimit"), Variant("5"), Variant(kHostSettingsFile)});
  callMethod(h, "Run", {Variant("slow.sh")});
  clock.advanceSeconds(3);
  callMethod(h, "Run", {Variant("slower.sh")});
  clock.advanceSeconds(1.9);
  EXPECT_EQ(host->superviseScripts(), 2u);
  callMethod(h, "waitsecs", {Variant(0.2)});  // 5.1 s after the first start
  EXPECT_TRUE(launched->launches[0].killed);
  EXPECT_FALSE(launched->launches[1].killed);
  EXPECT_THAT(allLines(),
              HasSubstr("Script \"slow.sh\" ran longer than 5 seconds and was stopped"));
  launched->launches[1].ended = true;
  EXPECT_EQ(host->superviseScripts(), 0u);
  EXPECT_FALSE(launched->launches[1].killed);
}

// The lowest house letter A to P that no device uses, in any case; letters outside A to P do not
// count, and with all sixteen taken the answer is 0.
TEST_F(HostObjectTest, GetNextFreeIOCode) {
  struct Case {
    std::vector<std::string> used;
    int16_t code;
  } cases[] = {
      {{}, 'A'},
      {{"A", "B"}, 'C'},
      {{"a", "C"}, 'B'},  // house letters in any case
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O"}, 'P'},
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P"}, 0},
      {{"Q", "Z"}, 'A'},
  };
  for (const auto& c : cases) {
    // A fresh home and host for each case, so devices of earlier cases do not count.
    TempHomeForTest home;
    auto host = createHost(home.path(), clock);
    for (const auto& hc : c.used)
      host->addDevice({.name = "d", .hc = hc, .dc = "1"});
    ObjectRef callback = host->callback();
    EXPECT_EQ(callMethod(callback, "GetNextFreeIOCode"), Variant(c.code)) << c.used.size();
  }
}

// GetHSIface gives back the host itself. A repeat of the same plug-in and menu text is logged as a
// warning and not kept, and ForceFront must be accepted without an error.
TEST_F(HostObjectTest, CallbackObject) {
  auto host = open();
  ObjectRef callback = host->callback();
  ObjectRef h = callMethod(callback, "GetHSIface").toObject();
  EXPECT_EQ(h.get(), host.get());
  callMethod(callback, "RegisterMenu", {Variant("Snapwatch"), Variant("Snapwatch CapConfig")});
  callMethod(callback, "RegisterMenu", {Variant("Snapwatch"), Variant("Snapwatch CapPreview")});
  // Cleared so that only the repeat's warning is checked.
  lines.clear();
  callMethod(callback, "RegisterMenu", {Variant("Snapwatch"), Variant("Snapwatch CapConfig")});
  EXPECT_THAT(host->menuEntries(), ElementsAre(MenuEntry{"Snapwatch", "Snapwatch CapConfig"},
                                               MenuEntry{"Snapwatch", "Snapwatch CapPreview"}));
  // The repeat is shown, not kept.
  EXPECT_THAT(lines, ElementsAre(HasSubstr("[Host Warning] Menu entry \"Snapwatch CapConfig\" of "
                                           "\"Snapwatch\" is registered already; the repeat is "
                                           "ignored")));
  callMethod(callback, "ForceFront", {Variant(0)});
}

// Each line is "date time [type] message"; it goes to the output as it is and to
// logs/snapwatch-host.log with a newline.
TEST_F(HostObjectTest, WritelogGoesToTheLogFileAndTheOutput) {
  ObjectRef h = open();
  callMethod(h, "writelog", {Variant("Snapwatch Info"), Variant("Entered InitIO() function.")});
  const std::string line = "2026-05-06 07:08:09 [Snapwatch Info] Entered InitIO() function.";
  EXPECT_THAT(lines, ElementsAre(line));
  EXPECT_EQ(readWholeFile(dir.path() / "logs" / "snapwatch-host.log").value_or(""), line + "\n");
}

}  // namespace
}  // namespace sw
