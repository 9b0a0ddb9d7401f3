/*
 * Serves the automation calls of CaptureUtil by dispatching each named member through a static
 * table to a method that works on a lazily created frmPreview window. TakePicture and
 * ShowCapPreview first hand the host, shared-state and annotation objects to the module, then
 * create and load the window on first need, and either arm its form timer or show it. The window
 * reports back through three callbacks that raise CaptureError, CapPreviewDone and CapCameraSwitch
 * on the sink. ReleaseWinTV and the destructor unload the window, and destruction also drops every
 * held object and ends the process.
 */
#include "capture_server/capture_util.h"

#include <limits>

#include "capture_server/always_on_device.h"
#include "platform/broker/broker.h"

namespace sw::grabworks {

const char* eventName(CaptureEvent event) {
  switch (event) {
    case kEventCaptureError: return "CaptureError";
    case kEventCapPreviewDone: return "CapPreviewDone";
    case kEventCapCameraSwitch: return "CapCameraSwitch";
  }
  return "";
}

CaptureUtil::CaptureUtil(std::shared_ptr<GrabworksModule> module) : module_(std::move(module)) {}

// Unload errors are reported only while the module still has a host. The window is reset, the
// objects dropped and endProcess run even when unloading threw, so destroying the object ends the
// process in every case.
CaptureUtil::~CaptureUtil() {
  try {
    module_->writelog("Entered Class terminate", kLogDebug2);
    if (window_) {
      module_->letPendingMessagesRun();
      window_->Unload();
      window_.reset();
    }
  } catch (...) {
    if (module_->host()) {
      const AutomationError e = currentError();
      module_->ErrorReport(e.number(), e.description(), "ReleaseWinTV");
    }
  }
  window_.reset();
  module_->dropAll();
  if (module_->services().endProcess) module_->services().endProcess();
}

// Built once on first use; each entry maps a member name to a lambda that unpacks the positional
// Args and calls the method, wrapping any result in a Variant.
const MemberTable<CaptureUtil>& CaptureUtil::members() {
  using C = CaptureUtil;
  static const MemberTable<C> table{
      method<C>("ReleaseAnnotex",
                [](C& c, Args&) {
                  c.ReleaseAnnotex();
                  return Variant();
                }),
      method<C>("ReleaseWinTV",
                [](C& c, Args&) {
                  c.ReleaseWinTV();
                  return Variant();
                }),
      method<C>("TakePicture",
                [](C& c, Args& a) {
                  return Variant(c.TakePicture(argument<ObjectRef>(a, 0), argument<ObjectRef>(a, 1),
                                               argument<ObjectRef>(a, 2)));
                }),
      method<C>("ShowCapPreview",
                [](C& c, Args& a) {
                  // Only ShowCapPreview checks its argument count: fewer than four raises before
                  // any object is held or any window is created.
                  if (a.size() < 4) raiseError(kErrArgumentNotOptional);
                  c.ShowCapPreview(argument<ObjectRef>(a, 0), argument<ObjectRef>(a, 1),
                                   argument<ObjectRef>(a, 2), a[3].toTextArray());
                  return Variant();
                }),
      method<C>("Advise",
                [](C& c, Args& a) {
                  c.Advise(argument<ObjectRef>(a, 0));
                  return Variant();
                }),
  };
  return table;
}

// shared_from_this requires the object to be owned by a shared_ptr when an event is raised.
void CaptureUtil::raise(CaptureEvent event, Args args) {
  broker::raiseEvent(shared_from_this(), sink_, eventName(event), std::move(args));
}

// The device environment copies the module's home, clock and steady clock, so the window's capture
// times follow the same clock as the rest of the module.
void CaptureUtil::createWindow() {
  const GrabworksServices& services = module_->services();
  capture::DeviceEnvironment devices{services.home, services.clock};
  devices.steadyNow = services.steadyNow;
  // Always-on cameras are asked of the camera service; the others are opened here.
  window_ = std::make_shared<frmPreview>(
      *module_, devices, alwaysOnDevices(services.deviceFactory, services.cameraService));
  // The callbacks hold only a weak reference, so the window never keeps this object alive, and a
  // callback that fires after destruction does nothing.
  std::weak_ptr<Object> weak = weak_from_this();
  auto raiser = [weak](CaptureEvent event) {
    return [weak, event] {
      if (auto self = std::static_pointer_cast<CaptureUtil>(weak.lock())) self->raise(event);
    };
  };
  window_->CapError = raiser(kEventCaptureError);
  window_->CapDone = raiser(kEventCapPreviewDone);
  window_->CapCamSwitch = [weak](const std::string& name) {
    if (auto self = std::static_pointer_cast<CaptureUtil>(weak.lock()))
      self->raise(kEventCapCameraSwitch, {name});
  };
}

void CaptureUtil::ReleaseAnnotex() {
  module_->dropAnnotation();
}

// window_ is checked again after pending messages have run, because one of them can release the
// window first. A failure is reported and the status reset to 0, so the plug-in does not stay
// busy.
void CaptureUtil::ReleaseWinTV() {
  try {
    if (window_) {
      module_->letPendingMessagesRun();
      if (window_) window_->Unload();
      window_.reset();
    }
  } catch (...) {
    const AutomationError e = currentError();
    module_->ErrorReport(e.number(), e.description(), "ReleaseWinTV");
    PassOver pass;
    pass([&] { module_->setStatus(0); });
  }
}

int16_t CaptureUtil::TakePicture(const ObjectRef& oHS, const ObjectRef& ooGB,
                                 const ObjectRef& ooImage) {
  // Held for the whole call so that re-entrant work run by letPendingMessagesRun cannot destroy
  // this object mid-call.
  auto keep = shared_from_this();
  // The call's arrival is the moment the set is of: a camera whose last seconds are kept gives
  // its first picture from then (or from before, by its pre-trigger).
  const capture::SteadyTime trigger = module_->steadyNow();
  try {
    module_->holdObjects(oHS, ooGB, ooImage);
    const SharedState& gb = module_->gb();
    // A mode above 1 answers 0 before any window exists or any status is set.
    if (gb.gnMode() > 1) return 0;
    if (!window_) {
      createWindow();
      window_->Load();
    }
    auto window = window_;
    window->setTrigger(trigger);
    window->oWinTv->site().Visible = true;
    const int16_t delay = gb.gnDelay();
    // The interval is never below 100 ms: a delay of 40 gives 100, and 250 gives 250.
    window->tmFormTimer.Interval = delay < 100 ? 100 : delay;
    const std::string camera = gb.gsCameraName();
    // The camera is checked only after the window is created, loaded and given its interval, so an
    // invalid name leaves a loaded window with its timer off and answers -1.
    if (camera == "None" || camera == "Multiple" || camera == "Undefined") {
      module_->setStatus(0);
      module_->writelog("Invalid Camera Name", kLogError);
      return -1;
    }
    module_->letPendingMessagesRun();
    module_->setStatus(3);
    module_->writelog("TakePicture Hauppauge - Starting Initial Timer -" +
                          std::to_string(window->tmFormTimer.Interval),
                      kLogDebug2);
    module_->letPendingMessagesRun();
    // A pending message may have unloaded the window; an unloaded window's timer stays off.
    if (!window->unloaded()) window->tmFormTimer.setEnabled(true);
    return 0;
  } catch (...) {
    const AutomationError e = currentError();
    module_->ErrorReport(e.number(), e.description(), "TakePicture()");
    PassOver pass;
    pass([&] { module_->setStatus(0); });
    // A number beyond 16 bits (an automation error's code) answers as "Automation error".
    const bool fits = e.number() >= std::numeric_limits<int16_t>::min() &&
                      e.number() <= std::numeric_limits<int16_t>::max();
    return fits ? static_cast<int16_t>(e.number()) : int16_t{kErrAutomation};
  }
}

void CaptureUtil::ShowCapPreview(const ObjectRef& oHS, const ObjectRef& ooGB,
                                 const ObjectRef& ooImage,
                                 const std::vector<std::string>& raCamNames) {
  auto keep = shared_from_this();
  try {
    module_->holdObjects(oHS, ooGB, ooImage);
    // Preview works only in mode 1; any other mode holds the objects and returns.
    if (module_->gb().gnMode() != 1) return;
    if (!window_) {
      createWindow();
      window_->Load();
    }
    auto window = window_;
    window->oWinTv->site().Visible = true;
    // The driver is disconnected and the freeze cleared, so the shown window starts from a fresh
    // picture rather than a stale still.
    window->oWinTv->DisconnectDriver();
    window->oWinTv->putById(capture::kDispFreezeFrame, false);
    window->fillCameraList(raCamNames);
    window->Show();
    window->focusVideo();
  } catch (...) {
    const AutomationError e = currentError();
    module_->ErrorReport(e.number(), e.description(), "ShowCapPreview");
    PassOver pass;
    pass([&] { module_->setStatus(0); });
  }
}

}  // namespace sw::grabworks
