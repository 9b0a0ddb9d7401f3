// Grabworks: the capture server program. The plug-in creates its CaptureUtil object through the
// object broker; the process ends when that object is destroyed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "camera_service/service_link.h"
#include "capture_server/capture_util.h"
#include "common/automation_date.h"
#include "common/automation_error.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"

namespace {

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("SNAPWATCH_HOME"); home && *home) return home;
  return std::filesystem::current_path();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sw;
  // A file-size limit (a full disk) must fail the write, not end the process.
  signal(SIGXFSZ, SIG_IGN);
  broker::EventLoop loop;
  SystemClock clock;
  grabworks::GrabworksServices services;
  services.clock = &clock;
  services.letPendingMessagesRun = [] { broker::doEvents(); };
  services.endProcess = [] {
    std::fflush(nullptr);
    ::_exit(0);
  };
  services.home = homeFolder();
  // Always-on cameras: the camera service of the same home, when it runs.
  services.cameraService = [home = services.home] {
    if (!std::filesystem::exists(cameras::serviceSocket(home)))
      raiseError(kErrCantCreateObject, "the camera service is not running");
    return broker::createObjectAt(cameras::serviceAddress(home), cameras::kCameraServiceProgId,
                                  cameras::serviceTokenFile(home));
  };
  auto module = std::make_shared<grabworks::GrabworksModule>(std::move(services));
  return broker::serveClasses(
      argc, argv,
      {{"Grabworks.CaptureUtil", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C71}",
        [module] { return ObjectRef(std::make_shared<grabworks::CaptureUtil>(module)); },
        "Snapwatch capture server"}});
}
