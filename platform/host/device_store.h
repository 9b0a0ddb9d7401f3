// The host's devices and events, kept in an SQLite file so that they survive a restart.
// The store holds every record in memory as well; a change reaches memory only once it is
// written to the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sw {

class SqliteDatabase;

// One named value a device can take ("Armed" = 1).
struct DeviceValueName {
  std::string name;
  int32_t value = 0;
  bool operator==(const DeviceValueName&) const = default;
};

inline constexpr int32_t kDeviceStatusOn = 2;
inline constexpr int32_t kDeviceStatusOff = 3;

struct DeviceRecord {
  int32_t ref = 0;  // given by the store, never reused
  std::string name;
  std::string location;
  std::string hc;  // house code letter
  std::string dc;  // unit, as text
  std::string interface;
  std::string devTypeString;
  int32_t iotype = 0;
  int32_t misc = 0;
  int32_t status = kDeviceStatusOff;
  std::string deviceString;
  int32_t value = 0;
  std::vector<DeviceValueName> values;

  // The device code: house code letter then unit ("A12").
  std::string code() const { return hc + dc; }
  // The name the host's by-name look-ups use: location and name joined by a space.
  std::string fullName() const { return location + " " + name; }
  bool operator==(const DeviceRecord&) const = default;
};

struct EventRecord {
  int32_t number = 0;  // given by the store
  std::string name;
  int32_t misc = 0;
  int32_t misc2 = 0;
  std::string scripts;  // the script the event runs
  bool operator==(const EventRecord&) const = default;
};

class DeviceStore {
 public:
  // Opens or creates the store file. Raises 75 when it cannot be opened or is not a store.
  explicit DeviceStore(const std::filesystem::path& file);
  ~DeviceStore();
  DeviceStore(const DeviceStore&) = delete;
  DeviceStore& operator=(const DeviceStore&) = delete;

  // Devices in creation order.
  const std::vector<DeviceRecord>& devices() const { return devices_; }
  const DeviceRecord* device(int32_t ref) const;
  // Stores a new device; its `ref` is ignored and the new one returned.
  int32_t addDevice(DeviceRecord record);
  // Applies `change` to a copy of the device and writes it; memory follows only on success.
  // Raises 5 when there is no such device.
  void changeDevice(int32_t ref, const std::function<void(DeviceRecord&)>& change);
  // Removes the device; false when there was none.
  bool removeDevice(int32_t ref);
  // Removes every device for which `match` holds, in one transaction; gives how many.
  size_t removeDevices(const std::function<bool(const DeviceRecord&)>& match);

  // `listener` runs after every change of the devices that reached the file (one at a time).
  void setOnChange(std::function<void()> listener) { onChange_ = std::move(listener); }

  const std::vector<EventRecord>& events() const { return events_; }
  const EventRecord* event(int32_t number) const;
  int32_t addEvent(std::string_view name);
  void changeEvent(int32_t number, const std::function<void(EventRecord&)>& change);

 private:
  void load();
  void changed();
  void writeDevice(const DeviceRecord& record);
  void writeValues(const DeviceRecord& record);
  void writeEvent(const EventRecord& record);

  std::unique_ptr<SqliteDatabase> db_;
  std::vector<DeviceRecord> devices_;
  std::vector<EventRecord> events_;
  std::function<void()> onChange_;
};

}  // namespace sw
