/*
 * Runs the host's objects in-process for the tests. Each invoke compares the member name without
 * regard to case and raises kErrNotSupported for any member it does not know. FakeHost keeps
 * devices, log lines, variables, X10 commands and waits in public fields that tests read, and it
 * sends its INI members to profile files under home/config. FakeServer records every call before
 * it answers, and FakeServerFactory keeps each server it creates, so a test can find the most
 * recent one for a prog id.
 */
#include "plugin/testing/fake_host.h"

#include <algorithm>

#include "common/member_table.h"
#include "common/profile_file.h"

namespace sw::testing {
namespace {

bool is(std::string_view member, std::string_view name) {
  return equalsIgnoreCase(member, name);
}

// Handles both get and put for one field: a put stores the last argument, converted to the field's
// type, and returns an empty Variant, while a get returns the current value.
template <class V>
Variant access(V& field, InvokeKind kind, Args& args) {
  if (kind == InvokeKind::Put) {
    field = fromVariant<V>(args.back());
    return Variant();
  }
  return Variant(field);
}

}  // namespace

Variant FakeDevice::invoke(std::string_view m, InvokeKind kind, Args& args) {
  if (is(m, "name")) return access(name, kind, args);
  if (is(m, "location")) return access(location, kind, args);
  if (is(m, "hc")) return access(hc, kind, args);
  if (is(m, "dc")) return access(dc, kind, args);
  if (is(m, "ref")) return access(ref, kind, args);
  if (is(m, "interface")) return access(interfaceName, kind, args);
  if (is(m, "dev_type_string")) return access(devTypeString, kind, args);
  if (is(m, "iotype")) return access(iotype, kind, args);
  if (is(m, "misc")) return access(misc, kind, args);
  // "Status" reads and writes statusFlags, not status; status changes only through SetDeviceStatus
  // and ExecX10.
  if (is(m, "Status")) return access(statusFlags, kind, args);
  raiseError(kErrNotSupported);
}

std::shared_ptr<FakeDevice> FakeHost::addDevice(const std::string& location,
                                                const std::string& name, const std::string& hc,
                                                const std::string& dc,
                                                const std::string& interfaceName,
                                                const std::string& devType) {
  auto d = std::make_shared<FakeDevice>();
  d->location = location;
  d->name = name;
  d->hc = hc;
  d->dc = dc;
  d->interfaceName = interfaceName;
  d->devTypeString = devType;
  // Refs start at 1 and follow the order in which devices were added, which matches GetDevice's
  // 1-based index.
  d->ref = static_cast<int32_t>(devices.size()) + 1;
  devices.push_back(d);
  return d;
}

std::shared_ptr<FakeDevice> FakeHost::deviceByCode(const std::string& code) const {
  for (const auto& d : devices) {
    if (equalsIgnoreCase(d->code(), code)) return d;
  }
  return nullptr;
}

std::shared_ptr<FakeDevice> FakeHost::deviceByName(const std::string& fullName) const {
  for (const auto& d : devices) {
    if (d->fullName() == fullName) return d;
  }
  return nullptr;
}

std::vector<std::string> FakeHost::messages(const std::string& type) const {
  std::vector<std::string> out;
  for (const auto& l : log) {
    if (l.type == type) out.push_back(l.message);
  }
  return out;
}

bool FakeHost::logged(const std::string& message) const {
  return std::any_of(log.begin(), log.end(),
                     [&](const LogLine& l) { return l.message == message; });
}

// Every member name is recorded before the dispatch, including members that then raise
// kErrNotSupported.
Variant FakeHost::invoke(std::string_view m, InvokeKind, Args& a) {
  calls.emplace_back(m);
  auto text = [&](size_t i) { return argument<std::string>(a, i); };
  // Returns null for an unknown code, so the getters below answer 0 or "" and the setters do
  // nothing.
  auto byCode = [&](size_t i) {
    auto d = deviceByCode(text(i));
    return d;
  };
  if (is(m, "InterfaceVersion")) return Variant(interfaceVersion);
  if (is(m, "writelog")) {
    log.push_back({text(0), text(1)});
    return Variant();
  }
  // The file name is the fourth argument; section, key and default are passed to read in that
  // order.
  if (is(m, "GetIniSetting"))
    return Variant(ProfileFile(iniPath(text(3))).read(text(0), text(1), text(2)));
  if (is(m, "SaveINISetting")) {
    ProfileFile(iniPath(text(3))).write(text(0), text(1), text(2));
    return Variant();
  }
  if (is(m, "ClearINISection")) {
    ProfileFile(iniPath(text(1))).clearSection(text(0));
    return Variant();
  }
  if (is(m, "GetINISection")) return Variant(ProfileFile(iniPath(text(1))).readSection(text(0)));
  if (is(m, "GetAppPath")) return Variant(home_.string());
  if (is(m, "getvar")) {
    auto it = variables.find(text(0));
    return Variant(it == variables.end() ? std::string() : it->second);
  }
  // emplace leaves the value of a variable that already exists, while SaveVar below creates it or
  // overwrites it.
  if (is(m, "CreateVar")) {
    variables.emplace(text(0), "");
    return Variant();
  }
  if (is(m, "SaveVar")) {
    variables[text(0)] = text(1);
    return Variant();
  }
  if (is(m, "DeviceCount")) return Variant(static_cast<int32_t>(devices.size()));
  if (is(m, "GetDevice")) {
    int32_t i = argument<int32_t>(a, 0);
    // The index is 1-based, so 0 or anything above the device count raises kErrSubscript.
    if (i < 1 || i > static_cast<int32_t>(devices.size())) raiseError(kErrSubscript);
    return Variant(ObjectRef(devices[static_cast<size_t>(i) - 1]));
  }
  if (is(m, "NewDevice")) {
    // The new device has the given name and an empty location and empty codes; the new size is its
    // 1-based index.
    addDevice("", text(0), "", "");
    return Variant(static_cast<int32_t>(devices.size()));
  }
  if (is(m, "DeleteIODevices")) {
    std::erase_if(devices, [&](const auto& d) { return d->interfaceName == text(0); });
    return Variant();
  }
  if (is(m, "GetDeviceCode")) {
    auto d = deviceByName(text(0));
    return Variant(d ? d->code() : std::string());
  }
  if (is(m, "DeviceStatus")) return Variant(int32_t{byCode(0) ? byCode(0)->status : int16_t{0}});
  if (is(m, "SetDeviceStatus")) {
    if (auto d = byCode(0)) d->status = argument<int16_t>(a, 1);
    return Variant();
  }
  if (is(m, "DeviceString")) return Variant(byCode(0) ? byCode(0)->deviceString : std::string());
  if (is(m, "SetDeviceString")) {
    if (auto d = byCode(0)) d->deviceString = text(1);
    return Variant();
  }
  if (is(m, "DeviceValue")) return Variant(byCode(0) ? byCode(0)->value : 0.0);
  if (is(m, "DeviceValueByName")) {
    auto d = deviceByName(text(0));
    return Variant(d ? d->value : 0.0);
  }
  if (is(m, "DeviceValuesAdd")) {
    if (auto d = byCode(0)) {
      // A true third argument appends the text, and false clears the whole list without using the
      // text.
      if (argument<bool>(a, 2))
        d->valueLists.push_back(text(1));
      else
        d->valueLists.clear();
    }
    return Variant();
  }
  if (is(m, "isonbyname")) {
    auto d = deviceByName(text(0));
    return Variant(d != nullptr && d->status == 2);
  }
  if (is(m, "ExecX10")) {
    x10.push_back({text(0), text(1)});
    // For example, with unconfirmedCommands at 2, the next two commands are still recorded in x10
    // but return false and leave the device's status as it was.
    if (unconfirmedCommands > 0) {
      --unconfirmedCommands;
      return Variant(false);
    }
    // "On" in any case sets status 2; any other command sets 3.
    if (auto d = byCode(0)) d->status = equalsIgnoreCase(text(1), "On") ? 2 : 3;
    return Variant(true);
  }
  if (is(m, "waitsecs")) {
    double s = argument<double>(a, 0);
    waits.push_back(s);
    // Each wait is recorded and moves the clock forward, so code that depends on time sees the
    // time pass without sleeping.
    clock_.advanceSeconds(s);
    return Variant();
  }
  raiseError(kErrNotSupported);
}

Variant FakeCallback::invoke(std::string_view m, InvokeKind, Args& a) {
  if (is(m, "GetHSIface")) return Variant(host);
  if (is(m, "RegisterMenu")) {
    menus.emplace_back(argument<std::string>(a, 0), argument<std::string>(a, 1));
    return Variant();
  }
  if (is(m, "GetNextFreeIOCode")) return Variant(nextFreeCode);
  if (is(m, "ForceFront")) return Variant();
  raiseError(kErrNotSupported);
}

Variant FakeServer::invoke(std::string_view m, InvokeKind, Args& a) {
  calls.push_back({std::string(m), a});
  if (is(m, "TakePicture")) {
    // The hook lets a test act as the server would; the result is always 0.
    if (onTakePicture) onTakePicture(*this, a);
    return Variant(int16_t{0});
  }
  if (is(m, "MakeThumb")) return Variant(thumbResult);
  if (is(m, "ReleaseWinTV") || is(m, "ReleaseAnnotex") || is(m, "ShowCapPreview") ||
      is(m, "AddOverlay")) {
    return Variant();
  }
  raiseError(kErrNotSupported);
}

void FakeServer::raise(const std::string& event, Args args) {
  // The raising object stays alive while the handler runs, even when it drops it.
  ObjectRef self = shared_from_this();
  callMethodByRef(sink, event, args);
}

size_t FakeServer::count(const std::string& member) const {
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const ServerCall& c) {
    return equalsIgnoreCase(c.member, member);
  }));
}

ObjectRef FakeServerFactory::createObject(const std::string& progId, const ObjectRef& eventSink) {
  // With fail set, each creation raises kErrCantCreateObject before any server is recorded.
  if (fail) raiseError(kErrCantCreateObject);
  auto server = std::make_shared<FakeServer>(progId, eventSink);
  // The factory's hook is copied into each server when it is created, so a hook set later reaches
  // only servers created after it.
  server->onTakePicture = onTakePicture;
  servers.push_back(server);
  return server;
}

std::shared_ptr<FakeServer> FakeServerFactory::last(const std::string& progId) const {
  // Searching from the end returns the server created most recently.
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
    if ((*it)->progId == progId) return *it;
  }
  return nullptr;
}

size_t FakeServerFactory::created(const std::string& progId) const {
  return static_cast<size_t>(std::count_if(servers.begin(), servers.end(),
                                           [&](const auto& s) { return s->progId == progId; }));
}

}  // namespace sw::testing
