/*
 * Implements the host object a plug-in calls: one member table maps each automation name to a
 * method, and the methods work on the home folder's settings files, an in-memory variable map, the
 * device and event store, the log and the script runner. Device members take a device code or full
 * name and find the device by scanning the store, ignoring case. A code that matches nothing gives
 * an empty, zero or false answer, or is logged and ignored by members that change a device,
 * instead of raising. Device, event and callback objects handed out hold a shared pointer back to
 * the host, so the host must itself be owned by a shared_ptr, as createHost makes it.
 */
#include "platform/host/host_object.h"

#include <algorithm>
#include <cctype>

#include "common/conversions.h"
#include "platform/host/host_callback.h"
#include "platform/host/host_device.h"
#include "platform/host/host_event.h"

namespace sw {
namespace {

// Type names under which the host writes its own log lines.
constexpr const char* kInfo = "Host Info";
constexpr const char* kWarning = "Host Warning";

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The named values of a list: entries separated by character 1, each name, character 2, value.
std::vector<DeviceValueName> parseValueList(std::string_view list) {
  // For a list of Low, character 2, 10, character 1, High, character 2, 99 this gives the names
  // Low and High, each with its text after character 2 converted by val and toLong.
  std::vector<DeviceValueName> values;
  while (!list.empty()) {
    size_t end = list.find('\x01');
    std::string_view entry = list.substr(0, end);
    // Without a further character 1 this entry is the last, and the loop ends on the now empty
    // list.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    size_t sep = entry.find('\x02');
    // Empty entries, as between two adjacent separators, and entries without character 2 are
    // skipped, not reported.
    if (entry.empty() || sep == std::string_view::npos) continue;
    values.push_back({std::string(entry.substr(0, sep)), toLong(val(entry.substr(sep + 1)))});
  }
  return values;
}

// Used in the constructor's initialiser so that the logs folder exists by the time the log opens
// its file there.
HostHome createdHome(const std::filesystem::path& path) {
  HostHome home(path);
  home.create();
  return home;
}

}  // namespace

const MemberTable<HostObject>& HostObject::members() {
  using H = HostObject;
  // Built once on the first call and shared by every host; argument<T>(a, i) takes the argument at
  // position i as type T.
  static const MemberTable<HostObject> table{
      method<H>("InterfaceVersion", [](H& h, Args&) { return Variant(h.InterfaceVersion()); }),
      method<H>("writelog",
                [](H& h, Args& a) {
                  h.writelog(argument<std::string>(a, 0), argument<std::string>(a, 1));
                  return Variant();
                }),
      method<H>("GetIniSetting",
                [](H& h, Args& a) {
                  return Variant(
                      h.GetIniSetting(argument<std::string>(a, 0), argument<std::string>(a, 1),
                                      argument<std::string>(a, 2), argument<std::string>(a, 3)));
                }),
      method<H>("SaveINISetting",
                [](H& h, Args& a) {
                  h.SaveINISetting(argument<std::string>(a, 0), argument<std::string>(a, 1),
                                   argument<std::string>(a, 2), argument<std::string>(a, 3));
                  return Variant();
                }),
      method<H>("ClearINISection",
                [](H& h, Args& a) {
                  h.ClearINISection(argument<std::string>(a, 0), argument<std::string>(a, 1));
                  return Variant();
                }),
      method<H>("SaveINISection",
                [](H& h, Args& a) {
                  // The second argument arrives as one Variant and is flattened to a text array of
                  // alternating keys and values.
                  h.SaveINISection(argument<std::string>(a, 0),
                                   argument<Variant>(a, 1).toTextArray(),
                                   argument<std::string>(a, 2));
                  return Variant();
                }),
      method<H>("GetINISection",
                [](H& h, Args& a) {
                  return Variant(
                      h.GetINISection(argument<std::string>(a, 0), argument<std::string>(a, 1)));
                }),
      method<H>("GetAppPath", [](H& h, Args&) { return Variant(h.GetAppPath()); }),
      method<H>("getvar", [](H& h, Args& a) { return h.getvar(argument<std::string>(a, 0)); }),
      method<H>("CreateVar",
                [](H& h, Args& a) {
                  h.CreateVar(argument<std::string>(a, 0));
                  return Variant();
                }),
      method<H>("SaveVar",
                [](H& h, Args& a) {
                  h.SaveVar(argument<std::string>(a, 0), argument<Variant>(a, 1));
                  return Variant();
                }),
      method<H>("DeviceCount", [](H& h, Args&) { return Variant(h.DeviceCount()); }),
      method<H>("GetDevice",
                [](H& h, Args& a) { return Variant(h.GetDevice(argument<int32_t>(a, 0))); }),
      method<H>("NewDevice",
                [](H& h, Args& a) { return Variant(h.NewDevice(argument<std::string>(a, 0))); }),
      method<H>("DeleteDevice",
                [](H& h, Args& a) {
                  h.DeleteDevice(argument<int32_t>(a, 0));
                  return Variant();
                }),
      method<H>("DeleteIODevices",
                [](H& h, Args& a) {
                  h.DeleteIODevices(argument<std::string>(a, 0));
                  return Variant();
                }),
      method<H>(
          "GetDeviceCode",
          [](H& h, Args& a) { return Variant(h.GetDeviceCode(argument<std::string>(a, 0))); }),
      method<H>("DeviceStatus",
                [](H& h, Args& a) { return Variant(h.DeviceStatus(argument<std::string>(a, 0))); }),
      method<H>("SetDeviceStatus",
                [](H& h, Args& a) {
                  h.SetDeviceStatus(argument<std::string>(a, 0), argument<int32_t>(a, 1));
                  return Variant();
                }),
      method<H>("DeviceString",
                [](H& h, Args& a) { return Variant(h.DeviceString(argument<std::string>(a, 0))); }),
      method<H>("SetDeviceString",
                [](H& h, Args& a) {
                  h.SetDeviceString(argument<std::string>(a, 0), argument<std::string>(a, 1));
                  return Variant();
                }),
      method<H>("DeviceValue",
                [](H& h, Args& a) { return Variant(h.DeviceValue(argument<std::string>(a, 0))); }),
      method<H>(
          "DeviceValueByName",
          [](H& h, Args& a) { return Variant(h.DeviceValueByName(argument<std::string>(a, 0))); }),
      method<H>("DeviceValuesAdd",
                [](H& h, Args& a) {
                  // The third argument may be left out; it then defaults to false, which replaces
                  // the device's named values instead of adding to them.
                  h.DeviceValuesAdd(argument<std::string>(a, 0), argument<std::string>(a, 1),
                                    optionalArgument<bool>(a, 2, false));
                  return Variant();
                }),
      method<H>("isonbyname",
                [](H& h, Args& a) { return Variant(h.isonbyname(argument<std::string>(a, 0))); }),
      // The three arguments after the command (dim level, data, wait for confirmation) are
      // taken but not used: every command is confirmed or not before the call returns.
      method<H>("ExecX10",
                [](H& h, Args& a) {
                  return Variant(
                      h.ExecX10(argument<std::string>(a, 0), argument<std::string>(a, 1)));
                }),
      method<H>("waitsecs",
                [](H& h, Args& a) {
                  h.waitsecs(argument<double>(a, 0));
                  return Variant();
                }),
      method<H>("NewEvent",
                [](H& h, Args& a) { return Variant(h.NewEvent(argument<std::string>(a, 0))); }),
      method<H>("GetEvent",
                [](H& h, Args& a) { return Variant(h.GetEvent(argument<int32_t>(a, 0))); }),
      method<H>("TriggerEvent",
                [](H& h, Args& a) { return Variant(h.TriggerEvent(argument<std::string>(a, 0))); }),
      method<H>("Run", [](H& h, Args& a) { return Variant(h.Run(argument<std::string>(a, 0))); }),
      // Windows of the plug-in and the servers, on the host's pages.
      method<H>("ShowWindow",
                [](H& h, Args& a) {
                  ObjectRef window =
                      h.ShowWindow(argument<ObjectRef>(a, 0), argument<std::string>(a, 1));
                  // With no window, as when there is no web interface, the call answers with the
                  // nothing value rather than an empty Variant.
                  return window ? Variant(window) : Variant::nothing();
                }),
      method<H>("MsgBox",
                [](H& h, Args& a) {
                  // The buttons default to "OK" and the title to an empty string.
                  return Variant(h.MsgBox(argument<std::string>(a, 0),
                                          optionalArgument<std::string>(a, 1, "OK"),
                                          optionalArgument<std::string>(a, 2, "")));
                }),
      // The host's own members beyond the plug-in interface: its pages and demos use them.
      method<H>("SetDeviceValue",
                [](H& h, Args& a) {
                  h.SetDeviceValue(argument<std::string>(a, 0), argument<int32_t>(a, 1));
                  return Variant();
                }),
      method<H>("SetUnconfirmedCommands",
                [](H& h, Args& a) {
                  h.SetUnconfirmedCommands(argument<std::string>(a, 0), argument<int32_t>(a, 1));
                  return Variant();
                }),
  };
  return table;
}

HostObject::HostObject(const std::filesystem::path& home, Clock& clock, HostOptions options)
    : home_(createdHome(home)),
      clock_(clock),
      log_(home_.logs() / "snapwatch-host.log", clock, std::move(options.logOutput)),
      wait_(std::move(options.wait)) {
  // Without a wait function a ManualClock is advanced instead, so waitsecs moves its time forward
  // without sleeping; with any other clock and no wait function, waitsecs does not wait at all.
  if (!wait_) {
    if (auto* manual = dynamic_cast<ManualClock*>(&clock_))
      wait_ = [manual](double seconds) { manual->advanceSeconds(seconds); };
  }
  // A launcher that is not given is replaced by a PosixSpawnLauncher.
  if (!options.launcher) options.launcher = std::make_unique<PosixSpawnLauncher>();
  // The store's file lives in the data folder, which createdHome has already made.
  store_ = std::make_unique<DeviceStore>(home_.data() / "devices.sqlite");
  scripts_ =
      std::make_unique<ScriptRunner>(home_.root(), clock_, log_, std::move(options.launcher));
}

HostObject::~HostObject() = default;

// Works only when the host is already owned by a shared_ptr, as createHost arranges.
std::shared_ptr<HostObject> HostObject::self() {
  return std::static_pointer_cast<HostObject>(shared_from_this());
}

// The callback keeps the host alive through that shared pointer.
ObjectRef HostObject::callback() {
  return std::make_shared<HostCallback>(self());
}

// --- Settings files

std::optional<ProfileFile> HostObject::settingsFile(std::string_view member,
                                                    std::string_view file) {
  // Only a bare name inside the config folder is accepted, so a name such as "../x" or "a/b" gets
  // no file and is logged instead.
  auto path = HostHome::entryOf(home_.config(), file);
  if (!path) {
    log_.write(kWarning, std::string(member) + " refused the settings file name " + inQuotes(file) +
                             ": settings files are plain names of the folder " +
                             home_.config().string());
    return std::nullopt;
  }
  return ProfileFile(*path);
}

std::string HostObject::hostSetting(std::string_view key, std::string_view fallback) {
  // Read from the host's own section of its settings file through a new ProfileFile on each call,
  // with the fallback when the key is missing.
  return ProfileFile(home_.config() / kHostSettingsFile).read(kHostSection, key, fallback);
}

int32_t HostObject::InterfaceVersion() {
  // A text that val or toLong rejects with an AutomationError gives the default version instead of
  // failing the plug-in's call.
  std::string text = hostSetting("InterfaceVersion", std::to_string(kDefaultInterfaceVersion));
  try {
    return toLong(val(text));
  } catch (const AutomationError&) {
    return kDefaultInterfaceVersion;
  }
}

void HostObject::writelog(std::string_view type, std::string_view message) {
  log_.write(type, message);
}

std::string HostObject::GetIniSetting(std::string_view section, std::string_view key,
                                      std::string_view fallback, std::string_view file) {
  auto profile = settingsFile("GetIniSetting", file);
  // A refused file name behaves like a missing key: the caller's fallback comes back.
  return profile ? profile->read(section, key, fallback) : std::string(fallback);
}

void HostObject::SaveINISetting(std::string_view section, std::string_view key,
                                std::string_view value, std::string_view file) {
  auto profile = settingsFile("SaveINISetting", file);
  // Writers, unlike readers, raise when the file name is refused.
  if (!profile) raiseError(kErrPathFileAccess);
  // Checked before anything is written, so a refused entry leaves the file as it was.
  if (!fitsOneEntry(section, key, value)) {
    log_.write(kWarning, "SaveINISetting refused an entry that would break its line in " +
                             inQuotes(file) + ": section " + inQuotes(section) + ", key " +
                             inQuotes(key));
    raiseError(kErrInvalidCall);
  }
  profile->write(section, key, value);
}

void HostObject::ClearINISection(std::string_view section, std::string_view file) {
  auto profile = settingsFile("ClearINISection", file);
  if (!profile) raiseError(kErrPathFileAccess);
  profile->clearSection(section);
}

void HostObject::SaveINISection(std::string_view section,
                                const std::vector<std::string>& keysAndValues,
                                std::string_view file) {
  auto profile = settingsFile("SaveINISection", file);
  if (!profile) raiseError(kErrPathFileAccess);
  // An odd count would leave the last key without a value: with three items the keys are at 0 and
  // 2, and the value of key 2 would lie past the end.
  if (keysAndValues.size() % 2 != 0) raiseError(kErrInvalidCall);
  std::vector<std::pair<std::string, std::string>> entries;
  // Every pair is checked before replaceSection, so one bad entry leaves the whole section
  // unchanged.
  for (size_t i = 0; i < keysAndValues.size(); i += 2) {
    const std::string& key = keysAndValues[i];
    const std::string& value = keysAndValues[i + 1];
    if (!fitsOneEntry(section, key, value)) {
      log_.write(kWarning,
                 "SaveINISection refused an entry that would not read back as written in " +
                     inQuotes(file) + ": section " + inQuotes(section) + ", key " + inQuotes(key) +
                     "; the section was not written");
      raiseError(kErrInvalidCall);
    }
    entries.emplace_back(key, value);
  }
  profile->replaceSection(section, entries);
}

std::string HostObject::GetINISection(std::string_view section, std::string_view file) {
  auto profile = settingsFile("GetINISection", file);
  return profile ? profile->readSection(section) : std::string();
}

// --- Variables

Variant HostObject::getvar(std::string_view name) const {
  // Names are folded to lower-case ASCII, so "X" and "x" are one variable; an unknown name reads
  // as an empty string, the same as a created but unsaved one.
  auto it = variables_.find(toLowerAscii(name));
  return it == variables_.end() ? Variant("") : it->second;
}

void HostObject::CreateVar(std::string_view name) {
  // try_emplace keeps an existing value: creating a variable a second time does not clear it.
  variables_.try_emplace(toLowerAscii(name), Variant(""));
}

void HostObject::SaveVar(std::string_view name, Variant value) {
  variables_[toLowerAscii(name)] = std::move(value);
}

// --- Devices

const DeviceRecord* HostObject::deviceByCode(std::string_view code) const {
  // Blanks around the code are ignored and a blank code matches nothing; otherwise the first
  // device in store order whose code equals it, ignoring case, is found.
  code = trimBlanks(code);
  if (code.empty()) return nullptr;
  for (const auto& d : store_->devices())
    if (equalsIgnoreCase(d.code(), code)) return &d;
  return nullptr;
}

const DeviceRecord* HostObject::deviceByName(std::string_view fullName) const {
  // Unlike deviceByCode, the name is not trimmed and an empty name is not refused.
  for (const auto& d : store_->devices())
    if (equalsIgnoreCase(d.fullName(), fullName)) return &d;
  return nullptr;
}

void HostObject::changeByCode(std::string_view member, std::string_view code,
                              const std::function<void(DeviceRecord&)>& change) {
  // A missing device is logged and the change skipped; the caller gets no error.
  const DeviceRecord* d = deviceByCode(code);
  if (!d) {
    log_.write(kWarning, std::string(member) + ": no device has the code " + inQuotes(code));
    return;
  }
  store_->changeDevice(d->ref, change);
}

int32_t HostObject::DeviceCount() const {
  return static_cast<int32_t>(store_->devices().size());
}

ObjectRef HostObject::GetDevice(int32_t index) {
  const auto& all = store_->devices();
  // The index is 1-based in store order: with three devices 1 to 3 are valid, and 0 or 4 raise.
  if (index < 1 || static_cast<size_t>(index) > all.size()) raiseError(kErrSubscript);
  // The object holds the device's ref, not its position, so it keeps naming the same device when
  // others are deleted.
  return std::make_shared<HostDevice>(self(), all[index - 1].ref);
}

int32_t HostObject::addDevice(DeviceRecord record) {
  return store_->addDevice(std::move(record));
}

int32_t HostObject::NewDevice(std::string_view name) {
  DeviceRecord record;
  record.name = std::string(name);
  addDevice(std::move(record));
  return DeviceCount();  // new devices come last: the number is the device's index
}

void HostObject::DeleteDevice(int32_t ref) {
  if (!store_->removeDevice(ref))
    log_.write(kWarning, "DeleteDevice: no device has the reference " + std::to_string(ref));
  // Any pending unconfirmed count for this ref is dropped, whether or not the store had the
  // device.
  unconfirmed_.erase(ref);
}

void HostObject::DeleteIODevices(std::string_view interfaceName) {
  size_t n =
      store_->removeDevices([&](const DeviceRecord& d) { return d.interface == interfaceName; });
  log_.write(kInfo, "Deleted " + std::to_string(n) + " devices of the interface " +
                        inQuotes(interfaceName));
}

std::string HostObject::GetDeviceCode(std::string_view fullName) const {
  const DeviceRecord* d = deviceByName(fullName);
  return d ? d->code() : std::string();
}

int32_t HostObject::DeviceStatus(std::string_view code) const {
  const DeviceRecord* d = deviceByCode(code);
  return d ? d->status : 0;
}

void HostObject::SetDeviceStatus(std::string_view code, int32_t status) {
  changeByCode("SetDeviceStatus", code, [&](DeviceRecord& d) { d.status = status; });
}

std::string HostObject::DeviceString(std::string_view code) const {
  const DeviceRecord* d = deviceByCode(code);
  return d ? d->deviceString : std::string();
}

void HostObject::SetDeviceString(std::string_view code, std::string_view text) {
  changeByCode("SetDeviceString", code, [&](DeviceRecord& d) { d.deviceString = text; });
}

int32_t HostObject::DeviceValue(std::string_view code) const {
  const DeviceRecord* d = deviceByCode(code);
  return d ? d->value : 0;
}

int32_t HostObject::DeviceValueByName(std::string_view fullName) const {
  const DeviceRecord* d = deviceByName(fullName);
  return d ? d->value : 0;
}

void HostObject::SetDeviceValue(std::string_view code, int32_t value) {
  changeByCode("SetDeviceValue", code, [&](DeviceRecord& d) { d.value = value; });
}

void HostObject::DeviceValuesAdd(std::string_view code, std::string_view list, bool add) {
  std::vector<DeviceValueName> parsed = parseValueList(list);
  changeByCode("DeviceValuesAdd", code, [&](DeviceRecord& d) {
    // Without add the old names are dropped first; either way a name already there gets the new
    // value, so adding Low=5 to Low=10, High=99 gives Low=5, High=99, and replacing gives only
    // Low=5.
    if (!add) d.values.clear();
    for (auto& v : parsed) {
      auto same = std::find_if(d.values.begin(), d.values.end(),
                               [&](const DeviceValueName& x) { return x.name == v.name; });
      if (same != d.values.end())
        same->value = v.value;
      else
        d.values.push_back(v);
    }
  });
}

bool HostObject::isonbyname(std::string_view fullName) const {
  const DeviceRecord* d = deviceByName(fullName);
  return d && d->status == kDeviceStatusOn;
}

void HostObject::SetUnconfirmedCommands(std::string_view code, int32_t count) {
  const DeviceRecord* d = deviceByCode(code);
  if (!d) {
    log_.write(kWarning, "SetUnconfirmedCommands: no device has the code " + inQuotes(code));
    return;
  }
  // A positive count makes the next that many ExecX10 calls to this device fail; zero or less
  // clears it.
  if (count > 0)
    unconfirmed_[d->ref] = count;
  else
    unconfirmed_.erase(d->ref);
}

bool HostObject::ExecX10(std::string_view code, std::string_view command) {
  const DeviceRecord* d = deviceByCode(code);
  std::string what = "X10 command " + inQuotes(command) + " to " + inQuotes(code);
  if (!d) {
    log_.write(kWarning, what + " not sent: no device has that code");
    return false;
  }
  // Only On and Off are understood, ignoring case and the blanks around them.
  std::string_view verb = trimBlanks(command);
  int32_t status = 0;
  if (equalsIgnoreCase(verb, "On"))
    status = kDeviceStatusOn;
  else if (equalsIgnoreCase(verb, "Off"))
    status = kDeviceStatusOff;
  else {
    log_.write(kWarning, what + " not sent: the host knows only \"On\" and \"Off\"");
    return false;
  }
  // A pending count uses up one call: with a count of 2, two calls fail without changing the
  // status and the third one succeeds. The status is set only for a confirmed command.
  if (auto it = unconfirmed_.find(d->ref); it != unconfirmed_.end()) {
    if (--it->second <= 0) unconfirmed_.erase(it);
    log_.write(kWarning, what + " was not confirmed");
    return false;
  }
  store_->changeDevice(d->ref, [&](DeviceRecord& r) { r.status = status; });
  log_.write(kInfo, what + " confirmed");
  return true;
}

void HostObject::waitsecs(double seconds) {
  // A wait of zero or less is skipped, but the script runner still supervises its scripts on every
  // call.
  if (seconds > 0 && wait_) wait_(seconds);
  scripts_->supervise();
}

// --- Events and scripts

int16_t HostObject::NewEvent(std::string_view name) {
  // An event of the same name, ignoring case, is reused and its number returned instead of adding
  // a second one.
  for (const auto& e : store_->events())
    if (equalsIgnoreCase(e.name, name)) return toInteger(e.number);
  return toInteger(store_->addEvent(name));
}

ObjectRef HostObject::GetEvent(int32_t number) {
  if (!store_->event(number)) raiseError(kErrSubscript);
  return std::make_shared<HostEvent>(self(), number);
}

bool HostObject::TriggerEvent(std::string_view name) {
  const EventRecord* event = nullptr;
  for (const auto& e : store_->events())
    if (equalsIgnoreCase(e.name, name)) {
      event = &e;
      break;
    }
  if (!event) {
    log_.write(kWarning, "TriggerEvent: no event is named " + inQuotes(name));
    return false;
  }
  std::string script = event->scripts;
  log_.write(kInfo, "Event " + inQuotes(event->name) + " triggered");
  // An event without a script still counts as triggered, and the result of Run does not change the
  // answer.
  if (!script.empty()) Run(script);
  return true;
}

bool HostObject::Run(std::string_view scriptName) {
  // The time limit in seconds is read from the host settings on each run, with the default when
  // the key is missing.
  double limit = val(hostSetting("ScriptTimeLimit", numberText(kDefaultScriptTimeLimitSeconds)));
  return scripts_->run(scriptName, limit);
}

// --- Callback members

void HostObject::RegisterMenu(std::string_view plugin, std::string_view text) {
  MenuEntry entry{std::string(plugin), std::string(text)};
  // A repeat is the same plug-in and text pair; the same text from another plug-in is a separate
  // entry.
  if (std::find(menus_.begin(), menus_.end(), entry) != menus_.end()) {
    log_.write(kWarning, "Menu entry " + inQuotes(text) + " of " + inQuotes(plugin) +
                             " is registered already; the repeat is ignored");
    return;
  }
  menus_.push_back(std::move(entry));
  log_.write(kInfo, "Menu entry " + inQuotes(text) + " registered by " + inQuotes(plugin));
}

ObjectRef HostObject::ShowWindow(const ObjectRef& form, const std::string& description) {
  // A missing form raises even when there is no web interface.
  if (!form) raiseError(kErrObjectRequired);
  if (!windows_) {
    log_.write(kWarning, "A window was not shown: the host has no web interface");
    return nullptr;
  }
  return windows_->ShowWindow(form, description);
}

std::string HostObject::MsgBox(const std::string& text, const std::string& buttons,
                               const std::string& title) {
  if (windows_) return windows_->MsgBox(text, buttons, title);
  // Without a web interface the first button is the answer: for "Yes,No" it is "Yes", and a list
  // without a comma is taken whole.
  const std::string answer = buttons.substr(0, buttons.find(','));
  log_.write(kWarning, "Message box" + (title.empty() ? std::string() : " " + inQuotes(title)) +
                           ": " + text + " (answered " + answer + ": no one can see it)");
  return answer;
}

int16_t HostObject::GetNextFreeIOCode() {
  // Returns the character code of the first letter A to P that no device's house code starts with,
  // in either case: with devices on A and C it gives B. When all sixteen are used the answer is 0.
  for (char letter = 'A'; letter <= 'P'; ++letter) {
    bool used =
        std::any_of(store_->devices().begin(), store_->devices().end(), [&](const DeviceRecord& d) {
          return !d.hc.empty() && std::toupper(static_cast<unsigned char>(d.hc[0])) == letter;
        });
    if (!used) return letter;
  }
  log_.write(kWarning, "GetNextFreeIOCode: every house code A to P is in use");
  return 0;
}

std::shared_ptr<HostObject> createHost(const std::filesystem::path& home, Clock& clock,
                                       HostOptions options) {
  // The host must be made this way, owned by a shared_ptr, for self() and the objects it hands out
  // to work.
  return std::make_shared<HostObject>(home, clock, std::move(options));
}

}  // namespace sw
