/*
 * Keeps devices, their value names and events in three SQLite tables, and mirrors them in vectors
 * that are loaded once, when the store is built. The device change methods write inside a
 * transaction, commit, and only then update memory and call the onChange listener. Events are
 * written without a transaction and never call the listener. The schema version lives in
 * user_version, and a file of a higher version is refused before anything is written to it.
 */
#include "platform/host/device_store.h"

#include <algorithm>

#include "common/automation_error.h"
#include "platform/host/sqlite_database.h"

namespace sw {
namespace {

// Bumped whenever the schema changes; a file of a newer version is refused.
constexpr int kSchemaVersion = 1;

// IF NOT EXISTS lets the same script run at every open. AUTOINCREMENT keeps SQLite from handing
// out the ref of a deleted row again. The cascade removes a device's value names together with it.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS devices (
  ref INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  location TEXT NOT NULL,
  hc TEXT NOT NULL,
  dc TEXT NOT NULL,
  interface TEXT NOT NULL,
  dev_type_string TEXT NOT NULL,
  iotype INTEGER NOT NULL,
  misc INTEGER NOT NULL,
  status INTEGER NOT NULL,
  device_string TEXT NOT NULL,
  value INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS device_values (
  ref INTEGER NOT NULL REFERENCES devices(ref) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  value INTEGER NOT NULL,
  PRIMARY KEY (ref, position)
);
CREATE TABLE IF NOT EXISTS events (
  number INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  misc INTEGER NOT NULL,
  misc2 INTEGER NOT NULL,
  scripts TEXT NOT NULL
);
)sql";

// Narrows SQLite's 64-bit integers to the records' 32-bit fields.
int32_t toInt32(int64_t v) {
  return static_cast<int32_t>(v);
}

}  // namespace

DeviceStore::DeviceStore(const std::filesystem::path& file)
    : db_(std::make_unique<SqliteDatabase>(file)) {
  // SQLite enforces foreign keys only when this is set on the connection. Without it, the cascade
  // would not run and removeDevices would leave device_values rows behind.
  db_->exec("PRAGMA foreign_keys = ON");
  // Write-ahead log, synced at checkpoints: a crash of the host loses nothing, a power cut at
  // most the last changes, and a device switch does not wait for the disk.
  db_->exec("PRAGMA journal_mode = WAL");
  db_->exec("PRAGMA synchronous = NORMAL");
  auto version = db_->prepare("PRAGMA user_version");
  // A new or empty file reads 0 here, which counts as an older version, so it gets the schema.
  int64_t found = version.step() ? version.columnInt(0) : 0;
  if (found > kSchemaVersion)
    raiseError(kErrPathFileAccess, file.string() + " was written by a newer host (store version " +
                                       std::to_string(found) + ")");
  {
    // The schema and the version number are committed together.
    SqliteTransaction tx(*db_);
    db_->exec(kSchema);
    db_->exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    tx.commit();
  }
  // Runs after the schema exists, so the SELECTs always find the tables.
  load();
}

DeviceStore::~DeviceStore() = default;

// Appends to the vectors, so it relies on being called only from the constructor, while they are
// still empty.
void DeviceStore::load() {
  auto rows = db_->prepare(
      "SELECT ref, name, location, hc, dc, interface, dev_type_string, iotype, misc, status, "
      "device_string, value FROM devices ORDER BY ref");
  while (rows.step()) {
    DeviceRecord d;
    d.ref = toInt32(rows.columnInt(0));
    d.name = rows.columnText(1);
    d.location = rows.columnText(2);
    d.hc = rows.columnText(3);
    d.dc = rows.columnText(4);
    d.interface = rows.columnText(5);
    d.devTypeString = rows.columnText(6);
    d.iotype = toInt32(rows.columnInt(7));
    d.misc = toInt32(rows.columnInt(8));
    d.status = toInt32(rows.columnInt(9));
    d.deviceString = rows.columnText(10);
    d.value = toInt32(rows.columnInt(11));
    devices_.push_back(std::move(d));
  }
  // Rows come sorted by ref, then by position, so each device gets its names back in the order
  // writeValues stored them. A row whose ref matches no device is skipped.
  auto values = db_->prepare("SELECT ref, name, value FROM device_values ORDER BY ref, position");
  while (values.step()) {
    int32_t ref = toInt32(values.columnInt(0));
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const DeviceRecord& d) { return d.ref == ref; });
    if (it != devices_.end())
      it->values.push_back({values.columnText(1), toInt32(values.columnInt(2))});
  }
  auto events =
      db_->prepare("SELECT number, name, misc, misc2, scripts FROM events ORDER BY number");
  while (events.step()) {
    events_.push_back({toInt32(events.columnInt(0)), events.columnText(1),
                       toInt32(events.columnInt(2)), toInt32(events.columnInt(3)),
                       events.columnText(4)});
  }
}

// The pointer points into devices_, so it may dangle after the next add or remove.
const DeviceRecord* DeviceStore::device(int32_t ref) const {
  for (const auto& d : devices_)
    if (d.ref == ref) return &d;
  return nullptr;
}

// The insert leaves out ref, so SQLite assigns it and any ref in `record` is dropped.
int32_t DeviceStore::addDevice(DeviceRecord record) {
  SqliteTransaction tx(*db_);
  db_->prepare(
         "INSERT INTO devices (name, location, hc, dc, interface, dev_type_string, iotype, misc, "
         "status, device_string, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
      .bind(1, record.name)
      .bind(2, record.location)
      .bind(3, record.hc)
      .bind(4, record.dc)
      .bind(5, record.interface)
      .bind(6, record.devTypeString)
      .bind(7, record.iotype)
      .bind(8, record.misc)
      .bind(9, record.status)
      .bind(10, record.deviceString)
      .bind(11, record.value)
      .run();
  // Taken before writeValues, because the value rows are keyed by this ref.
  record.ref = toInt32(db_->lastInsertRowid());
  writeValues(record);
  tx.commit();
  // Memory and the listener are reached only after commit returns.
  devices_.push_back(std::move(record));
  changed();
  return devices_.back().ref;
}

void DeviceStore::changed() {
  if (onChange_) onChange_();
}

// Rewrites every column of the row with this ref. The caller holds the transaction.
void DeviceStore::writeDevice(const DeviceRecord& d) {
  db_->prepare(
         "UPDATE devices SET name = ?2, location = ?3, hc = ?4, dc = ?5, interface = ?6, "
         "dev_type_string = ?7, iotype = ?8, misc = ?9, status = ?10, device_string = ?11, "
         "value = ?12 WHERE ref = ?1")
      .bind(1, d.ref)
      .bind(2, d.name)
      .bind(3, d.location)
      .bind(4, d.hc)
      .bind(5, d.dc)
      .bind(6, d.interface)
      .bind(7, d.devTypeString)
      .bind(8, d.iotype)
      .bind(9, d.misc)
      .bind(10, d.status)
      .bind(11, d.deviceString)
      .bind(12, d.value)
      .run();
}

// Replaces all of the device's value names: it deletes them, then inserts each one with its index
// as its position, which keeps the list's order.
void DeviceStore::writeValues(const DeviceRecord& d) {
  db_->prepare("DELETE FROM device_values WHERE ref = ?1").bind(1, d.ref).run();
  for (size_t i = 0; i < d.values.size(); ++i) {
    db_->prepare("INSERT INTO device_values (ref, position, name, value) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, d.ref)
        .bind(2, static_cast<int64_t>(i))
        .bind(3, d.values[i].name)
        .bind(4, d.values[i].value)
        .run();
  }
}

// The callback works on a copy, and its ref is reset afterwards so that it cannot move the record.
// A change that leaves the record equal returns before touching the file or the listener, and the
// value names are rewritten only when they differ.
void DeviceStore::changeDevice(int32_t ref, const std::function<void(DeviceRecord&)>& change) {
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const DeviceRecord& d) { return d.ref == ref; });
  if (it == devices_.end())
    raiseError(kErrInvalidCall, "No device with reference " + std::to_string(ref));
  DeviceRecord updated = *it;
  change(updated);
  updated.ref = ref;
  if (updated == *it) return;
  SqliteTransaction tx(*db_);
  writeDevice(updated);
  if (updated.values != it->values) writeValues(updated);
  tx.commit();
  *it = std::move(updated);
  changed();
}

bool DeviceStore::removeDevice(int32_t ref) {
  return removeDevices([&](const DeviceRecord& d) { return d.ref == ref; }) > 0;
}

// Deletes row by row inside one transaction, and the cascade takes the value names along. The
// erase calls `match` a second time for each device, so the predicate must give the same answer
// both times. The listener runs only when at least one device was removed.
size_t DeviceStore::removeDevices(const std::function<bool(const DeviceRecord&)>& match) {
  SqliteTransaction tx(*db_);
  size_t removed = 0;
  for (const auto& d : devices_) {
    if (!match(d)) continue;
    db_->prepare("DELETE FROM devices WHERE ref = ?1").bind(1, d.ref).run();
    ++removed;
  }
  tx.commit();
  std::erase_if(devices_, match);
  if (removed > 0) changed();
  return removed;
}

const EventRecord* DeviceStore::event(int32_t number) const {
  for (const auto& e : events_)
    if (e.number == number) return &e;
  return nullptr;
}

// A new event starts with misc 0, misc2 0 and no script. It is written without a transaction, and
// the listener is not called.
int32_t DeviceStore::addEvent(std::string_view name) {
  db_->prepare("INSERT INTO events (name, misc, misc2, scripts) VALUES (?1, 0, 0, '')")
      .bind(1, name)
      .run();
  events_.push_back({toInt32(db_->lastInsertRowid()), std::string(name), 0, 0, {}});
  return events_.back().number;
}

void DeviceStore::writeEvent(const EventRecord& e) {
  db_->prepare("UPDATE events SET name = ?2, misc = ?3, misc2 = ?4, scripts = ?5 WHERE number = ?1")
      .bind(1, e.number)
      .bind(2, e.name)
      .bind(3, e.misc)
      .bind(4, e.misc2)
      .bind(5, e.scripts)
      .run();
}

// Follows the same copy, compare and write steps as changeDevice, but without a transaction and
// without calling the listener.
void DeviceStore::changeEvent(int32_t number, const std::function<void(EventRecord&)>& change) {
  auto it = std::find_if(events_.begin(), events_.end(),
                         [&](const EventRecord& e) { return e.number == number; });
  if (it == events_.end())
    raiseError(kErrInvalidCall, "No event with number " + std::to_string(number));
  EventRecord updated = *it;
  change(updated);
  updated.number = number;
  if (updated == *it) return;
  writeEvent(updated);
  *it = std::move(updated);
}

}  // namespace sw
