// A plug-in object wired to the in-process host and server stand-ins, with its own home folder
// and a clock that moves only when told.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/profile_file.h"
#include "plugin/hspi.h"
#include "plugin/testing/fake_host.h"

namespace sw::testing {

class RecordingDialog final : public ConfigDialog {
 public:
  void showModal() override { ++shown; }
  void unload() override { ++unloaded; }
  int shown = 0, unloaded = 0;
};

struct Harness {
  Harness() {
    static int serial = 0;
    home = std::filesystem::temp_directory_path() /
           ("snapwatch-plugin-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "config");
    host = std::make_shared<FakeHost>(home, clock);
    callback = std::make_shared<FakeCallback>(host);
  }
  ~Harness() {
    plugin.reset();
    std::filesystem::remove_all(home);
  }

  std::filesystem::path iniPath() const { return home / "config" / "hspi_Snapwatch.ini"; }
  void writeIni(const std::string& text) const { std::ofstream(iniPath()) << text; }
  std::string ini(const std::string& section, const std::string& key) const {
    return ProfileFile(iniPath()).read(section, key, "<absent>");
  }

  std::shared_ptr<hspi> create() {
    PluginServices services;
    services.clock = &clock;
    services.servers = &servers;
    services.dialog = &dialog;
    services.messageBox = &boxes;
    services.processExit = &exit;
    services.letPendingMessagesRun = [this] { ++pumps; };
    services.homeFolder = home;
    plugin = hspi::create(std::move(services));
    return plugin;
  }
  // Created, registered and started, as the host does it.
  std::shared_ptr<hspi> start() {
    create();
    plugin->RegisterCallback(callback);
    plugin->InitIO(0);
    return plugin;
  }
  // The last message logged with a type, "" when there is none.
  std::string last(const std::string& type) const {
    auto all = host->messages(type);
    return all.empty() ? std::string() : all.back();
  }
  const SharedState& gb() const { return plugin->sharedState(); }
  std::shared_ptr<FakeServer> capture() const { return servers.last(kCaptureProgId); }
  std::shared_ptr<FakeServer> annotation() const { return servers.last(kAnnotationProgId); }

  std::filesystem::path home;
  ManualClock clock;
  std::shared_ptr<FakeHost> host;
  std::shared_ptr<FakeCallback> callback;
  FakeServerFactory servers;
  RecordingDialog dialog;
  RecordingMessageBox boxes;
  RecordingExit exit;
  int pumps = 0;
  std::shared_ptr<hspi> plugin;
};

// An error report as the plug-in writes it.
inline std::string report(const std::string& routine, int number, const std::string& text) {
  return "An unexpected error occured in the " + routine + " function/subroutine:  [" +
         std::to_string(number) + " - " + text + "]";
}

}  // namespace sw::testing
