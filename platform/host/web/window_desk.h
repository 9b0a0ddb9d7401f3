// The windows of the plug-in and the servers on the host's pages. A form of any process is
// handed to the host (ShowWindow); the desk keeps its state as the form reports it, serves it to
// the browsers with every change (server-sent events), and passes each browser's events back to
// the owning process, one at a time per window, in the order they came. It raises the forms'
// message boxes, folder pickers and help pages in the browsers, and streams a form's video
// control as MJPEG. A window goes when its form closes it, or when the process that owns it
// ends.
//
// Routes (signed in):
//   GET  /api/windows                      the windows, open message boxes and folder pickers
//   GET  /api/windows/events               the same, then every change (server-sent events)
//   POST /api/windows/{id}/events          {"type","control","index","value","col"}: 202
//   GET  /api/windows/{id}/video/{control} the video control's pictures (MJPEG)
//   POST /api/msgboxes/{id}                {"answer": "OK"}
//   GET  /api/folders?path=REL             the folders of the home below REL
//   POST /api/pickers/{id}                 {"path": REL} or {"cancel": true}
//   GET  /api/help/{page}                  a help page of the home's help/ folder
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/host/host_windows.h"
#include "platform/host/web/host_services.h"
#include "platform/host/web/web_router.h"

namespace sw::web {

struct DeskBounds {
  // A message box or folder picker that no browser watches is answered with its default (the
  // first button, a cancel) after this long.
  std::chrono::milliseconds unwatchedAnswer{std::chrono::seconds(10)};
  // The least time between two pictures of a video control.
  std::chrono::milliseconds frameInterval{40};
};

// The figures of the desk, for its tests and benchmarks.
struct DeskFigures {
  uint64_t eventsPassed = 0;  // browser events passed to their forms
  uint64_t framesPulled = 0;  // pictures taken from video controls
  uint64_t reports = 0;       // change reports of the forms
};

class WindowDesk final : public HostWindows {
 public:
  WindowDesk(HostServices& services, WebRouter& router, std::filesystem::path home,
             std::filesystem::path webRoot, DeskBounds bounds = {});
  ~WindowDesk() override;
  WindowDesk(const WindowDesk&) = delete;
  WindowDesk& operator=(const WindowDesk&) = delete;

  ObjectRef ShowWindow(const ObjectRef& form, const std::string& description) override;
  std::string MsgBox(const std::string& text, const std::string& buttons,
                     const std::string& title) override;

  // The host is stopping: every stream ends, every waiting box and picker takes its default.
  void closeStreams();
  const DeskFigures& figures() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sw::web
