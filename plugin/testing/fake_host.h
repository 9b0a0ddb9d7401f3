// In-process stand-ins for the plug-in's tests: a host with its callback and device objects,
// and server objects that record the calls they get and can raise the capture server's events.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/automation_date.h"
#include "common/variant.h"
#include "plugin/plugin_services.h"

namespace sw::testing {

class FakeDevice final : public Object {
 public:
  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override;

  std::string name, location, hc, dc, interfaceName, devTypeString;
  int32_t ref = 0, iotype = 0, misc = 0, statusFlags = 0;
  // What the host keeps about the device besides its properties.
  int16_t status = 3;  // 2 on, 3 off
  double value = 0;
  std::string deviceString;
  std::vector<std::string> valueLists;

  std::string code() const { return hc + dc; }
  std::string fullName() const { return location + " " + name; }
};

struct LogLine {
  std::string type, message;
};

struct X10Command {
  std::string code, command;
};

class FakeHost final : public Object {
 public:
  FakeHost(std::filesystem::path home, ManualClock& clock)
      : home_(std::move(home)), clock_(clock) {}
  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override;

  std::shared_ptr<FakeDevice> addDevice(const std::string& location, const std::string& name,
                                        const std::string& hc, const std::string& dc,
                                        const std::string& interfaceName = {},
                                        const std::string& devType = {});
  std::shared_ptr<FakeDevice> deviceByCode(const std::string& code) const;
  std::shared_ptr<FakeDevice> deviceByName(const std::string& fullName) const;
  std::filesystem::path iniPath(const std::string& file) const { return home_ / "config" / file; }

  // Messages logged with a type, in order.
  std::vector<std::string> messages(const std::string& type) const;
  bool logged(const std::string& message) const;

  double interfaceVersion = 3;
  // The next ExecX10 commands that the host does not confirm.
  int unconfirmedCommands = 0;
  std::vector<std::shared_ptr<FakeDevice>> devices;
  std::vector<LogLine> log;
  std::vector<X10Command> x10;
  std::vector<double> waits;
  std::map<std::string, std::string> variables;
  std::vector<std::string> calls;  // every member called, in order

 private:
  std::filesystem::path home_;
  ManualClock& clock_;
};

class FakeCallback final : public Object {
 public:
  explicit FakeCallback(ObjectRef host) : host(std::move(host)) {}
  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override;

  ObjectRef host;
  int32_t nextFreeCode = 'M';
  std::vector<std::pair<std::string, std::string>> menus;
};

struct ServerCall {
  std::string member;
  Args args;
};

class FakeServer final : public Object {
 public:
  FakeServer(std::string progId, ObjectRef sink)
      : progId(std::move(progId)), sink(std::move(sink)) {}
  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override;
  // Raises an event on the plug-in's sink, as the capture server does.
  void raise(const std::string& event, Args args = {});
  size_t count(const std::string& member) const;

  std::string progId;
  ObjectRef sink;
  std::vector<ServerCall> calls;
  int32_t thumbResult = 6400480;
  // Called on TakePicture, to act as the server would (write statuses, raise events).
  std::function<void(FakeServer&, Args&)> onTakePicture;
};

class FakeServerFactory final : public ServerFactory {
 public:
  ObjectRef createObject(const std::string& progId, const ObjectRef& eventSink) override;
  std::shared_ptr<FakeServer> last(const std::string& progId) const;
  size_t created(const std::string& progId) const;

  bool fail = false;
  std::vector<std::shared_ptr<FakeServer>> servers;
  std::function<void(FakeServer&, Args&)> onTakePicture;
};

class RecordingMessageBox final : public MessageBox {
 public:
  void show(const std::string& text, MessageBoxIcon icon) override {
    shown.push_back({text, icon});
  }
  std::vector<std::pair<std::string, MessageBoxIcon>> shown;
};

class RecordingExit final : public ProcessExit {
 public:
  void endProcess() override { ++ended; }
  int ended = 0;
};

}  // namespace sw::testing
