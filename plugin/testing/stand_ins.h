// In-process stand-ins for the plug-in's tests: a spy that records the calls made on a host
// object and forwards them, and server objects that record the calls they get and can raise
// the capture server's events.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/variant.h"
#include "plugin/plugin_services.h"

namespace sw::testing {

struct Call {
  std::string member;
  Args args;
};

// Forwards every call to `target` and records it. A callback spy hands out a spy of the host
// object from GetHSIface, or nothing when `withoutHost` is set.
class Spy final : public Object {
 public:
  explicit Spy(ObjectRef target) : target_(std::move(target)) {}
  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override;
  size_t count(std::string_view member) const;

  // The broker serves other calls while a process waits on its own: the first call for which
  // `when` holds runs `meanwhile` before it is answered, once.
  void reenterWhen(std::function<bool(const Call&)> when, std::function<void()> meanwhile) {
    reenterWhen_ = std::move(when);
    meanwhile_ = std::move(meanwhile);
  }

  std::vector<Call> calls;
  std::shared_ptr<Spy> hostSpy;  // what GetHSIface gave, for a callback spy
  bool withoutHost = false;

 private:
  ObjectRef target_;
  std::function<bool(const Call&)> reenterWhen_;
  std::function<void()> meanwhile_;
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
  std::vector<Call> calls;
  int32_t thumbResult = 6400480;
  // Runs on TakePicture, to act as the server would (write statuses, raise events).
  std::function<void(FakeServer&, Args&)> onTakePicture;
};

class FakeServerFactory final : public ServerFactory {
 public:
  ObjectRef createObject(const std::string& progId, const ObjectRef& eventSink) override;
  bool running(const std::string& progId) override { return !ended.count(progId); }
  std::shared_ptr<FakeServer> last(const std::string& progId) const;
  size_t created(const std::string& progId) const;

  bool fail = false;
  // Runs while a creation waits on its server, before its object is answered: the broker
  // serves other calls meanwhile.
  std::function<void(const std::string& progId)> whileCreating;
  std::set<std::string> ended;  // servers whose process has gone, until one is made again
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
