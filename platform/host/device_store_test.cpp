/*
 * Tests DeviceStore against a real SQLite file in a temporary home of its own per test. The tests
 * cover a full round trip through a reopen, quoted text kept as given, the error numbers 5 and 75,
 * and how often the change listener is called.
 */
#include "platform/host/device_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/automation_error.h"
#include "platform/host/temp_home_for_test.h"

namespace sw {
namespace {

// Fills most fields with values other than the defaults, so the round trip compares more than
// default values.
DeviceRecord camera(std::string name, std::string hc, std::string dc) {
  DeviceRecord d;
  d.name = std::move(name);
  d.location = "Outside";
  d.hc = std::move(hc);
  d.dc = std::move(dc);
  d.interface = "X10";
  d.devTypeString = "Camera";
  d.iotype = 1;
  d.misc = 0x10;
  d.deviceString = "XCam Off";
  return d;
}

TEST(DeviceStoreTest, DevicesAndEventsSurviveAReopen) {
  TempHomeForTest dir;
  auto file = dir.path() / "devices.sqlite";
  std::vector<DeviceRecord> expectedDevices;
  std::vector<EventRecord> expectedEvents;
  {
    // The first store is destroyed before the same file is opened again, so the reopen sees only
    // what was written to the file.
    DeviceStore store(file);
    int32_t porch = store.addDevice(camera("Porch", "A", "1"));
    int32_t gone = store.addDevice(camera("Garage", "A", "2"));
    DeviceRecord alarm = camera("Main Alarm", "B", "1");
    alarm.location = "Snapwatch";
    alarm.values = {{"Disarmed", 0}, {"Armed", 1}};
    int32_t alarmRef = store.addDevice(alarm);
    store.changeDevice(porch, [](DeviceRecord& d) {
      d.status = kDeviceStatusOn;
      d.deviceString = "XCam On";
      d.value = 7;
    });
    // Adding a third name makes the value lists differ, so writeValues runs, and the reopened
    // alarm must come back with three names.
    store.changeDevice(alarmRef, [](DeviceRecord& d) { d.values.push_back({"Alarm", 2}); });
    EXPECT_TRUE(store.removeDevice(gone));
    // The ref is already gone, so a second removal finds nothing and gives false.
    EXPECT_FALSE(store.removeDevice(gone));
    int32_t event = store.addEvent("Snapwatch_PostEvent");
    store.changeEvent(event, [](EventRecord& e) {
      e.misc = 16;
      e.misc2 = 8;
      e.scripts = "post.sh";
    });
    // Taken before the store is closed, so the reopened store must match it field by field, refs
    // included.
    expectedDevices = store.devices();
    expectedEvents = store.events();
    ASSERT_EQ(expectedDevices.size(), 2u);
    EXPECT_EQ(expectedDevices[1].values.size(), 3u);
  }
  DeviceStore reopened(file);
  EXPECT_EQ(reopened.devices(), expectedDevices);
  EXPECT_EQ(reopened.events(), expectedEvents);
  // A reference is never given twice, even after the device holding it was deleted.
  int32_t next = reopened.addDevice(camera("Shed", "C", "1"));
  // Refs 1 and 3 remain, so the new device must be given a number above 3.
  EXPECT_GT(next, expectedDevices.back().ref);
}

TEST(DeviceStoreTest, TextIsStoredAsGivenNotAsSql) {
  TempHomeForTest dir;
  auto file = dir.path() / "devices.sqlite";
  // Holds a quote and a statement end. Because the store binds text rather than pasting it into
  // SQL, the string must come back unchanged.
  const std::string hostile = "x'); DROP TABLE devices; --";
  {
    DeviceStore store(file);
    DeviceRecord d = camera(hostile, "A", "1");
    d.location = "O'Brien's \"yard\"";
    d.values = {{hostile, 1}};
    store.addDevice(d);
  }
  DeviceStore reopened(file);
  ASSERT_EQ(reopened.devices().size(), 1u);
  EXPECT_EQ(reopened.devices()[0].name, hostile);
  EXPECT_EQ(reopened.devices()[0].location, "O'Brien's \"yard\"");
  EXPECT_EQ(reopened.devices()[0].values[0].name, hostile);
}

TEST(DeviceStoreTest, AChangeOfAMissingDeviceIsAnError) {
  TempHomeForTest dir;
  DeviceStore store(dir.path() / "devices.sqlite");
  try {
    // A fresh store has no device 42, and the error expected is number 5.
    store.changeDevice(42, [](DeviceRecord& d) { d.name = "x"; });
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 5);
  }
}

TEST(DeviceStoreTest, AFileThatIsNoStoreIsRefused) {
  TempHomeForTest dir;
  auto file = dir.path() / "devices.sqlite";
  // Writes plain text where the store file should be, and expects error 75 carrying SQLite's "not
  // a database" message.
  std::ofstream(file) << "this is not a database, just a text file that is long enough to read";
  try {
    DeviceStore store(file);
    FAIL() << "opened";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 75);
    EXPECT_NE(e.description().find("not a database"), std::string::npos) << e.description();
  }
}

TEST(DeviceStoreTest, TheListenerHearsOfEachChangeThatWasStored) {
  TempHomeForTest dir;
  DeviceStore store(dir.path() / "devices.sqlite");
  int changes = 0;
  store.setOnChange([&] { ++changes; });
  const int32_t porch = store.addDevice(camera("Porch", "A", "1"));
  EXPECT_EQ(changes, 1);
  store.changeDevice(porch, [](DeviceRecord& d) { d.status = kDeviceStatusOn; });
  EXPECT_EQ(changes, 2);
  // Setting the same status again leaves the record equal, so nothing is written and the counter
  // stays at 2.
  store.changeDevice(porch, [](DeviceRecord& d) { d.status = kDeviceStatusOn; });  // no change
  EXPECT_EQ(changes, 2);
  // porch + 1 names no device, so the removal gives false and the listener is not called.
  EXPECT_FALSE(store.removeDevice(porch + 1));
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(store.removeDevice(porch));
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace sw
