// hspi_Snapwatch: the plug-in program. The host creates its hspi object through the object
// broker; the plug-in creates the capture and annotation servers the same way.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/automation_date.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "plugin/hspi.h"
#include "plugin/settings_dialog/frm_options.h"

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
  bool running(const std::string& progId) override { return broker::serverProcessId(progId) != 0; }
};

// The plug-in ends itself, as its host expects after a terminate or after repeated capture
// failures; the host starts it anew. The servers it started end when their objects are released:
// the loop sends the releases and reaps them, within a bound; one that has not ended by then is
// killed, so the plug-in leaves no process behind.
class EndThisProcess final : public ProcessExit {
 public:
  void endProcess() override {
    if (broker::EventLoop::exists()) {
      auto& loop = broker::EventLoop::current();
      auto serversEnded = [] {
        return broker::serverProcessId(kCaptureProgId) == 0 &&
               broker::serverProcessId(kAnnotationProgId) == 0;
      };
      if (!loop.runUntil(serversEnded, kServersEndBound)) {
        for (const char* progId : {kCaptureProgId, kAnnotationProgId}) {
          if (const pid_t pid = broker::serverProcessId(progId)) ::kill(pid, SIGKILL);
        }
        loop.runUntil(serversEnded, kServersEndBound);
      }
    }
    std::fflush(nullptr);
    ::_exit(0);
  }

 private:
  static constexpr std::chrono::milliseconds kServersEndBound{5000};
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
  SettingsDialog dialog;
  PluginServices services;
  services.clock = &clock;
  services.servers = &servers;
  services.processExit = &exit;
  services.dialog = &dialog;
  services.letPendingMessagesRun = [] { broker::doEvents(); };
  services.homeFolder = homeFolder();
  return broker::serveClasses(
      argc, argv,
      {{"hspi_Snapwatch.hspi", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C5D}",
        [&services] { return ObjectRef(hspi::create(services)); }, "Snapwatch plug-in"}});
}
