// The home-automation host as automation objects: the host object (devices, log, settings
// files, variables, events, scripts, X10), reached by the plug-in and the servers by member
// name. Its callback, device and event objects are in their own headers.
//
// A program or a test makes one with createHost:
//   ManualClock clock;
//   auto host = createHost("/srv/snapwatch", clock, {.logOutput = streamLogOutput(std::cout)});
//   host->addDevice({.name = "Porch Camera", .location = "Outside", .hc = "A", .dc = "1"});
//   ObjectRef callback = host->callback();  // what the plug-in's RegisterCallback is given
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/automation_date.h"
#include "common/member_table.h"
#include "common/profile_file.h"
#include "platform/host/device_store.h"
#include "platform/host/host_home.h"
#include "platform/host/host_log.h"
#include "platform/host/host_windows.h"
#include "platform/host/script_runner.h"

namespace sw {

// The host's own settings file in config/, and its keys (section "Host").
inline constexpr const char* kHostSettingsFile = "snapwatch-host.ini";
inline constexpr const char* kHostSection = "Host";
inline constexpr int32_t kDefaultInterfaceVersion = 3;

struct HostOptions {
  // The host's own output: every log line goes here as well as to logs/.
  LogOutput logOutput;
  // How waitsecs lets time pass. When empty, a ManualClock is advanced by the seconds asked
  // for; any other clock returns at once (a program passes its event loop's wait).
  std::function<void(double seconds)> wait;
  // How scripts are started; posix_spawn when empty.
  std::unique_ptr<ProcessLauncher> launcher;
};

struct MenuEntry {
  std::string plugin;
  std::string text;
  bool operator==(const MenuEntry&) const = default;
};

class HostObject final : public AutomationObject<HostObject> {
 public:
  static const MemberTable<HostObject>& members();

  // Use createHost.
  HostObject(const std::filesystem::path& home, Clock& clock, HostOptions options);
  ~HostObject() override;

  // A new callback object on this host, for the plug-in's RegisterCallback.
  ObjectRef callback();
  std::shared_ptr<HostObject> self();

  const HostHome& home() const { return home_; }
  Clock& clock() { return clock_; }
  DeviceStore& store() { return *store_; }

  // --- The members, as C++ calls. Device codes and by-name look-ups ("location name") are
  // matched without regard to case; the first device in creation order wins.
  int32_t InterfaceVersion();
  void writelog(std::string_view type, std::string_view message);
  std::string GetIniSetting(std::string_view section, std::string_view key,
                            std::string_view fallback, std::string_view file);
  void SaveINISetting(std::string_view section, std::string_view key, std::string_view value,
                      std::string_view file);
  void ClearINISection(std::string_view section, std::string_view file);
  std::string GetINISection(std::string_view section, std::string_view file);
  // The section's entries replaced in one write of the file: `keysAndValues` holds a key and
  // its value, then the next key and its value ... Readers see the old section or the new one.
  // An entry that would not be one line of its own, or not be read back, refuses the whole
  // (5, a warning naming it in the log) and the file stays as it was.
  void SaveINISection(std::string_view section, const std::vector<std::string>& keysAndValues,
                      std::string_view file);
  std::string GetAppPath() const { return home_.appPath(); }
  Variant getvar(std::string_view name) const;
  void CreateVar(std::string_view name);
  void SaveVar(std::string_view name, Variant value);
  int32_t DeviceCount() const;
  ObjectRef GetDevice(int32_t index);
  int32_t NewDevice(std::string_view name);
  void DeleteDevice(int32_t ref);
  void DeleteIODevices(std::string_view interfaceName);
  std::string GetDeviceCode(std::string_view fullName) const;
  int32_t DeviceStatus(std::string_view code) const;
  void SetDeviceStatus(std::string_view code, int32_t status);
  std::string DeviceString(std::string_view code) const;
  void SetDeviceString(std::string_view code, std::string_view text);
  int32_t DeviceValue(std::string_view code) const;
  int32_t DeviceValueByName(std::string_view fullName) const;
  // `list`: entries separated by character 1, each a value name, character 2 and the value.
  // `add` False replaces the device's value names with the list, True adds to them (a name
  // already there takes the new value).
  void DeviceValuesAdd(std::string_view code, std::string_view list, bool add);
  bool isonbyname(std::string_view fullName) const;
  // "On" and "Off" (any case) switch the device and give True once confirmed. A command to
  // no device, an unknown command or a command the device leaves unconfirmed gives False.
  bool ExecX10(std::string_view code, std::string_view command);
  void waitsecs(double seconds);
  int16_t NewEvent(std::string_view name);
  ObjectRef GetEvent(int32_t number);
  bool TriggerEvent(std::string_view name);
  bool Run(std::string_view scriptName);
  // Callback members.
  void RegisterMenu(std::string_view plugin, std::string_view text);
  int16_t GetNextFreeIOCode();
  // Windows: through the windows set with setWindows(). Without them a window is not shown
  // (Nothing), and a message box is logged and answered with its first button.
  ObjectRef ShowWindow(const ObjectRef& form, const std::string& description);
  std::string MsgBox(const std::string& text, const std::string& buttons, const std::string& title);

  // --- For the program, its web pages and tests.
  const std::vector<DeviceRecord>& devices() const { return store_->devices(); }
  int32_t addDevice(DeviceRecord record);
  void SetDeviceValue(std::string_view code, int32_t value);
  // The device at `code` leaves its next `count` X10 commands unconfirmed.
  void SetUnconfirmedCommands(std::string_view code, int32_t count);
  const std::vector<MenuEntry>& menuEntries() const { return menus_; }
  // Where windows and message boxes go (the web interface); null for none. Borrowed.
  void setWindows(HostWindows* windows) { windows_ = windows; }
  // Reaps ended scripts and stops those over their time limit; gives how many still run.
  size_t superviseScripts() { return scripts_->supervise(); }
  // The host's stop: asks the running scripts to end, and kills those left after `bound`.
  void endScripts(std::chrono::milliseconds bound) { scripts_->endAll(bound); }

  const DeviceRecord* deviceByCode(std::string_view code) const;
  const DeviceRecord* deviceByName(std::string_view fullName) const;

 private:
  // The settings file of config/ named by `file`, or none (logged) for a name that leaves it.
  std::optional<ProfileFile> settingsFile(std::string_view member, std::string_view file);
  std::string hostSetting(std::string_view key, std::string_view fallback);
  // Applies `change` to the device at `code`; logs (and does nothing) when there is none.
  void changeByCode(std::string_view member, std::string_view code,
                    const std::function<void(DeviceRecord&)>& change);

  HostHome home_;
  Clock& clock_;
  HostLog log_;
  std::function<void(double)> wait_;
  std::unique_ptr<DeviceStore> store_;
  std::unique_ptr<ScriptRunner> scripts_;
  std::map<std::string, Variant> variables_;  // by lower-case name
  std::map<int32_t, int32_t> unconfirmed_;    // device ref -> commands left unconfirmed
  std::vector<MenuEntry> menus_;
  HostWindows* windows_ = nullptr;
};

// Creates the home folder and its sub-folders when missing, opens the device store
// (data/devices.sqlite) and the log (logs/snapwatch-host.log).
std::shared_ptr<HostObject> createHost(const std::filesystem::path& home, Clock& clock,
                                       HostOptions options = {});

}  // namespace sw
