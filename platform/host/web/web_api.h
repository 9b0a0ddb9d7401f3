// The host's REST API under /api/ and the data of its pages: devices and their commands, motion
// reports, pictures and their thumbnails, taking a set of pictures (optionally waiting for it),
// the log and its live tail, the status, the plug-in's menu entries and a call of any plug-in
// member. /api/openapi.json describes it. Every route is added to the router, which makes the
// sign-in and CSRF checks; handlers that call the plug-in do so on a fiber and answer when done.
#pragma once

#include <filesystem>
#include <memory>

#include "common/automation_date.h"
#include "platform/host/web/host_services.h"
#include "platform/host/web/web_guard.h"
#include "platform/host/web/web_router.h"

namespace sw::web {

struct WebApiBounds {
  double setTimeoutSeconds = 120;  // a take-picture call that waits, unless it asks otherwise
  std::chrono::milliseconds statusPoll{10};  // how often a wait looks at the capture status
};

class WebApi {
 public:
  WebApi(HostServices& services, WebGuard& guard, WebRouter& router, std::filesystem::path home,
         std::filesystem::path webRoot, const Clock& clock, WebApiBounds bounds = {});
  ~WebApi();
  WebApi(const WebApi&) = delete;
  WebApi& operator=(const WebApi&) = delete;

  // Ends every live stream (log tail, device changes): the host is stopping.
  void closeStreams();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sw::web
