// CaptureUtil: the capture server's one creatable class (Grabworks.CaptureUtil). A call only
// records its arguments and arms the capture window; the capture runs afterwards in the window's
// timers, and its progress reaches the plug-in through the shared state's status and through
// the events CaptureError, CapPreviewDone and CapCameraSwitch, raised on the sink the client
// hands over with Advise. Destroying the object ends the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture_server/frm_preview.h"
#include "capture_server/grabworks_module.h"
#include "common/member_table.h"

namespace sw::grabworks {

// The events with their dispatch ids.
enum CaptureEvent : int32_t {
  kEventCaptureError = 1,
  kEventCapPreviewDone = 2,
  kEventCapCameraSwitch = 3,
};
const char* eventName(CaptureEvent event);

class CaptureUtil final : public AutomationObject<CaptureUtil> {
 public:
  explicit CaptureUtil(std::shared_ptr<GrabworksModule> module);
  ~CaptureUtil() override;
  static const MemberTable<CaptureUtil>& members();

  // Members, in interface order.
  void ReleaseAnnotex();
  void ReleaseWinTV();
  int16_t TakePicture(const ObjectRef& oHS, const ObjectRef& ooGB, const ObjectRef& ooImage);
  void ShowCapPreview(const ObjectRef& oHS, const ObjectRef& ooGB, const ObjectRef& ooImage,
                      const std::vector<std::string>& raCamNames);
  // The client's event sink: its members CaptureError, CapPreviewDone and CapCameraSwitch
  // are called when the events are raised.
  void Advise(ObjectRef sink) { sink_ = std::move(sink); }

  // The capture window; null until the first request that needs it.
  const std::shared_ptr<frmPreview>& frmCapPreviewForm() const { return window_; }

 private:
  void createWindow();
  void raise(CaptureEvent event, Args args = {});

  std::shared_ptr<GrabworksModule> module_;
  std::shared_ptr<frmPreview> window_;
  ObjectRef sink_;
};

}  // namespace sw::grabworks
