// A plug-in object wired to the host objects in-process and to server stand-ins, with its own
// home folder and a clock that moves only when told (the host's waitsecs moves it).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/profile_file.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"
#include "plugin/hspi.h"
#include "plugin/testing/stand_ins.h"

namespace sw::testing {

// Counts showModal and unload calls in place of showing any window.
class RecordingDialog final : public ConfigDialog {
 public:
  void showModal(hspi&) override { ++shown; }
  void unload() override { ++unloaded; }
  int shown = 0, unloaded = 0;
};

struct LogLine {
  std::string type, message;
};

struct Harness {
  Harness() {
    HostOptions options;
    // Each line the host writes is split by parse, so messages, logged and last can work on its
    // type and message.
    options.logOutput = [this](std::string_view line) { log.push_back(parse(line)); };
    // Waits asked for through the host are recorded and move the manual clock forward, with no
    // real sleep.
    options.wait = [this](double seconds) {
      waits.push_back(seconds);
      clock.advanceSeconds(seconds);
    };
    host = createHost(temp.path(), clock, std::move(options));
    callback = std::make_shared<Spy>(host->callback());
  }
  // The plug-in is dropped in the destructor body, before any member is destroyed, so its teardown
  // still finds the host, the servers, the clock and the services it was given.
  ~Harness() { plugin.reset(); }

  // "yyyy-mm-dd hh:nn:ss [type] message"
  static LogLine parse(std::string_view line) {
    // For a line such as "... [Snapwatch Info] Reset Annotex", the type is the text between " ["
    // and "] " and the message is everything after "] ".
    size_t open = line.find(" [");
    size_t close = line.find("] ", open);
    return {std::string(line.substr(open + 2, close - open - 2)),
            std::string(line.substr(close + 2))};
  }

  const std::filesystem::path& home() const { return temp.path(); }
  std::filesystem::path iniPath() const { return home() / "config" / "hspi_Snapwatch.ini"; }
  void writeIni(const std::string& text) const { std::ofstream(iniPath()) << text; }
  std::string ini(const std::string& section, const std::string& key) const {
    return ProfileFile(iniPath()).read(section, key, "<absent>");
  }
  void setInterfaceVersion(int version) const {
    std::ofstream(home() / "config" / kHostSettingsFile)
        << "[Host]\nInterfaceVersion=" << version << "\n";
  }

  // A device of the host.
  int32_t addDevice(const std::string& location, const std::string& name, const std::string& hc,
                    const std::string& dc, const std::string& interfaceName = {},
                    const std::string& type = {}, int32_t status = kDeviceStatusOff,
                    const std::string& deviceString = {}) {
    DeviceRecord r;
    r.location = location;
    r.name = name;
    r.hc = hc;
    r.dc = dc;
    r.interface = interfaceName;
    r.devTypeString = type;
    r.status = status;
    r.deviceString = deviceString;
    return host->addDevice(std::move(r));
  }
  const std::vector<DeviceRecord>& devices() const { return host->devices(); }
  const DeviceRecord& device(const std::string& code) const {
    const DeviceRecord* d = host->deviceByCode(code);
    // A code with no device throws, so the test fails with the code named in the message.
    if (!d) throw std::runtime_error("no device " + code);
    return *d;
  }
  std::string variable(const std::string& name) const { return host->getvar(name).toText(); }

  std::vector<std::string> messages(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& l : log) {
      if (l.type == type) out.push_back(l.message);
    }
    return out;
  }
  bool logged(const std::string& message) const {
    for (const auto& l : log) {
      if (l.message == message) return true;
    }
    return false;
  }
  // The last message logged with a type, "" when there is none.
  std::string last(const std::string& type) const {
    auto all = messages(type);
    return all.empty() ? std::string() : all.back();
  }
  // Host calls the plug-in made, by member.
  size_t hostCalls(std::string_view member) const {
    // Gives 0 when the callback has no host spy yet.
    return callback->hostSpy ? callback->hostSpy->count(member) : 0;
  }
  // The X10 commands sent, as "code command".
  std::vector<std::string> x10() const {
    std::vector<std::string> out;
    if (!callback->hostSpy) return out;
    for (const auto& c : callback->hostSpy->calls) {
      if (equalsIgnoreCase(c.member, "ExecX10")) {
        // The first two arguments are joined as text with a space, for example "A5 On".
        out.push_back(c.args[0].toText() + " " + c.args[1].toText());
      }
    }
    return out;
  }

  std::shared_ptr<hspi> create() {
    PluginServices services;
    services.clock = &clock;
    services.servers = &servers;
    // A dialog set in dialogService is used in place of the recording dialog.
    services.dialog = dialogService ? dialogService : &dialog;
    services.messageBox = &boxes;
    services.processExit = &exit;
    // Pending messages are not run; the harness only counts how many times the plug-in asked for
    // them.
    services.letPendingMessagesRun = [this] { ++pumps; };
    services.homeFolder = home();
    plugin = hspi::create(std::move(services));
    return plugin;
  }
  // Created, registered and started, as the host does it.
  std::shared_ptr<hspi> start() {
    create();
    // Creation, then registering the callback, then InitIO(0): the order in which the host starts
    // a plug-in.
    plugin->RegisterCallback(callback);
    plugin->InitIO(0);
    return plugin;
  }
  // Reads the plug-in's shared state, so it is valid only after create() or start().
  const SharedState& gb() const { return plugin->sharedState(); }
  std::shared_ptr<FakeServer> capture() const { return servers.last(kCaptureProgId); }
  std::shared_ptr<FakeServer> annotation() const { return servers.last(kAnnotationProgId); }

  TempHomeForTest temp;
  ManualClock clock;
  std::vector<LogLine> log;
  std::vector<double> waits;
  std::shared_ptr<HostObject> host;
  std::shared_ptr<Spy> callback;
  FakeServerFactory servers;
  RecordingDialog dialog;
  ConfigDialog* dialogService = nullptr;  // the dialog of create(); `dialog` when null
  RecordingMessageBox boxes;
  RecordingExit exit;
  int pumps = 0;
  std::shared_ptr<hspi> plugin;
};

// An error report as the plug-in writes it.
inline std::string report(const std::string& routine, int number, const std::string& text) {
  // Builds the exact error text the plug-in writes, so tests can compare it with a logged message.
  return "An unexpected error occured in the " + routine + " function/subroutine:  [" +
         std::to_string(number) + " - " + text + "]";
}

}  // namespace sw::testing
