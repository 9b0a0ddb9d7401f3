// hspi_Snapwatch: the plug-in program. The host creates its hspi object through the object
// broker; the plug-in creates the capture and annotation servers the same way.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/automation_date.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "plugin/hspi.h"

namespace {

using namespace sw;

// Servers by ProgID through the broker; the capture server is handed the plug-in's event sink
// with its Advise member.
class BrokerServers final : public ServerFactory {
 public:
  ObjectRef createObject(const std::string& progId, const ObjectRef& eventSink) override {
    ObjectRef object = broker::createObject(progId);
    if (eventSink) callMethod(object, "Advise", {eventSink});
    return object;
  }
  bool running(const std::string& progId) override {
    return broker::serverProcessId(progId) != 0;
  }
};

// The plug-in ends itself at once, as its host expects after a terminate or after repeated
// capture failures; the host starts it anew.
class EndThisProcess final : public ProcessExit {
 public:
  void endProcess() override {
    std::fflush(nullptr);
    ::_exit(0);
  }
};

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("SNAPWATCH_HOME"); home && *home) return home;
  return std::filesystem::current_path();
}

}  // namespace

int main(int argc, char** argv) {
  broker::EventLoop loop;
  SystemClock clock;
  BrokerServers servers;
  EndThisProcess exit;
  PluginServices services;
  services.clock = &clock;
  services.servers = &servers;
  services.processExit = &exit;
  services.letPendingMessagesRun = [] { broker::doEvents(); };
  services.homeFolder = homeFolder();
  return broker::serveClasses(
      argc, argv,
      {{"hspi_Snapwatch.hspi", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C5D}",
        [&services] { return ObjectRef(hspi::create(services)); }, "Snapwatch plug-in"}});
}
