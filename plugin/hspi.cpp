// The plug-in object: creation, registration with the host, start-up, the host-facing queries,
// the menus and the end of the object.
#include "plugin/hspi.h"

#include "common/conversions.h"
#include "common/error_styles.h"

namespace sw {
namespace {

// The events of the capture server arrive here and go to the plug-in's handlers. The sink
// holds the plug-in weakly: the plug-in holds the server, and the server holds the sink.
class CaptureEventSink final : public Object {
 public:
  // The sink holds the plug-in only as a weak_ptr, so a sink that outlives it never keeps it
  // alive.
  explicit CaptureEventSink(std::weak_ptr<hspi> plugin) : plugin_(std::move(plugin)) {}

  // Member names match regardless of case. Only CapCameraSwitch takes an argument, the text in
  // argument 0. Every handled event returns an empty Variant.
  Variant invoke(std::string_view member, InvokeKind, Args& args) override {
    // The plug-in is locked once for each event, so it stays alive until its handler returns. Once
    // it has been destroyed, every event is dropped quietly.
    std::shared_ptr<hspi> plugin = plugin_.lock();
    if (!plugin) return Variant();
    if (equalsIgnoreCase(member, "CaptureError")) {
      plugin->oCapture_CaptureError();
    } else if (equalsIgnoreCase(member, "CapPreviewDone")) {
      plugin->oCapture_CapPreviewDone();
    } else if (equalsIgnoreCase(member, "CapCameraSwitch")) {
      plugin->oCapture_CapCameraSwitch(argument<std::string>(args, 0));
    } else {
      // A name the sink does not handle raises not-supported instead of returning empty.
      raiseError(kErrNotSupported);
    }
    return Variant();
  }

 private:
  std::weak_ptr<hspi> plugin_;
};

// Takes the text by value and returns the changed copy. For example, with "Snapwatch", ' ' and '_'
// nothing changes, and the settings file becomes hspi_Snapwatch.ini.
std::string replaceAll(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// The elements of the host's event parameter array: one text array, or the arguments
// themselves.
std::vector<Variant> eventElements(const Args& parms) {
  // A single parameter that holds a text array is spread into one Variant per string. Anything
  // else, including a single parameter of another kind, is copied element for element.
  if (parms.size() == 1) {
    if (auto* texts = parms[0].getIf<std::vector<std::string>>()) {
      return std::vector<Variant>(texts->begin(), texts->end());
    }
  }
  return std::vector<Variant>(parms.begin(), parms.end());
}

}  // namespace

// Only stores the services. Everything else happens in initialize(), through create().
hspi::hspi(PluginServices services) : services_(std::move(services)) {}

std::shared_ptr<hspi> hspi::create(PluginServices services) {
  // Uses plain new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<hspi> plugin(new hspi(std::move(services)));
  // The sink is made only after the owning shared_ptr exists, since its weak_ptr is formed from
  // it.
  plugin->eventSink_ = std::make_shared<CaptureEventSink>(plugin);
  plugin->initialize();
  return plugin;
}

void hspi::initialize() {
  // Each step runs as its own lambda. A failing step is passed over and the later steps still run.
  PassOver pass;
  // Comes first because the log, the message level and every gb_ write below use the shared state.
  pass([&] {
    state_ = std::make_shared<hcData>();
    gb_ = SharedState(state_);
    log_.setSharedState(state_);
    gb_.gnPluginInActivityCount(0);
  });
  pass([&] { captureRestart_ = true; });
  pass([&] {
    iniPath_ =
        services_.homeFolder / "config" / ("hspi_" + replaceAll(kProductName, ' ', '_') + ".ini");
  });
  // The level comes from the settings file, with "1" when the key is absent. It is read only after
  // iniPath_ is set.
  pass([&] { gb_.gnMsgLevel(toLong(val(GetHSPISetting("Options", "MsgLevel", "1")))); });
  // Until RegisterCallback supplies a host, the log treats the host as not ready.
  pass([&] { log_.setHostReady(false); });
  pass([&] { deviceValues_ = std::string("Disarmed\x02") + "0\x01" + "Armed\x02" + "1"; });
  pass([&] { gb_.gnStatus(0); });
  pass([&] { gb_.gdtLastStatus(now()); });
  pass([&] { writelog("Entered Class_Initialize() subroutine.", kLogDebug); });
  // zoneCount_ is zeroed in its own step. If the DevCount read further down fails and is passed
  // over, the count stays 0.
  pass([&] { zoneCount_ = 0; });
  pass([&] { zones_ = std::make_unique<ZoneList>(); });
  pass([&] { dialogZones_ = std::make_unique<ZoneList>(); });
  pass([&] { builder_ = std::make_unique<strConcat>(); });
  pass([&] {
    fileOps_ = std::make_unique<APIFile>();
    fileOps_->NoConfirm = true;
    fileOps_->Silent = true;
  });
  // An absent DevCount reads as "0".
  pass([&] { zoneCount_ = Variant(GetHSPISetting("Settings", "DevCount", "0")).toInteger(); });
  pass([&] { writelog("Device Count = " + std::to_string(zoneCount_), kLogDebug); });
}

hspi::~hspi() {
  // endOfObject guards itself, so destruction after TerminatePlugin does no second teardown.
  endOfObject();
}

void hspi::endOfObject() {
  // ended_ is set before any step runs, so a re-entrant call returns at once.
  if (ended_) return;
  ended_ = true;
  PassOver pass;
  // Steps run in order: the lists and helpers first, then the callback and host objects, then the
  // state, then the servers.
  pass([&] { dialogZones_.reset(); });
  pass([&] { zones_.reset(); });
  pass([&] { builder_.reset(); });
  pass([&] { fileOps_.reset(); });
  pass([&] { callback_.reset(); });
  pass([&] {
    host_.reset();
    // The log drops its host together with host_, so later log lines do not go to a released host.
    log_.setHost(nullptr);
  });
  pass([&] {
    state_.reset();
    // gb_ is reset along with state_ because it refers to the same shared state.
    gb_ = SharedState();
  });
  pass([&] { annotation_.reset(); });
  // A server that is not held is passed over, as a failing call on it would be.
  pass([&] {
    // The capture server is told to release before the reference to it is dropped.
    if (capture_) callMethod(capture_, "ReleaseWinTV");
  });
  pass([&] { capture_.reset(); });
  pass([&] {
    // Last step: when an exit service is present, the process ends here, after everything else is
    // released. A caller of TerminatePlugin then sees its connection drop instead of a return.
    if (services_.processExit) services_.processExit->endProcess();
  });
}

Variant hspi::hs(std::string_view member, Args args) {
  // Every call on the host goes through here, to whatever host_ holds at the time.
  return callMethod(host_, member, std::move(args));
}

void hspi::writelog(const std::string& message, int32_t level) {
  log_.writelog(message, level);
}

void hspi::ErrorReport(int32_t number, const std::string& description, const std::string& routine) {
  log_.ErrorReport(number, description, routine);
}

void hspi::setStatus(int16_t status) {
  // Each status set here also stamps gdtLastStatus with the clock's current time.
  gb_.gnStatus(status);
  gb_.gdtLastStatus(now());
}

void hspi::letPendingMessagesRun() {
  // Does nothing when no such service was supplied.
  if (services_.letPendingMessagesRun) services_.letPendingMessagesRun();
}

// Three fallbacks in order: the message-box service, then the host's MsgBox, then a warning in the
// log.
void hspi::showMessage(const std::string& text, MessageBoxIcon icon) {
  if (services_.messageBox) {
    services_.messageBox->show(text, icon);
    return;
  }
  // The host shows it on its pages; a box no one watches is answered there after a while.
  if (host_) {
    try {
      callMethod(host_, "MsgBox", {text, "OK", kAppTitle});
      return;
    } catch (const AutomationError&) {
    }
  }
  // Reached with no service and no host, or when the host's MsgBox raised an AutomationError.
  writelog(text, kLogWarning);
}

int16_t hspi::CaptureRetryCount() {
  return gb_.gnCaptureRetryCount();
}

int16_t hspi::CaptureStatus() {
  return gb_.gnStatus();
}

void hspi::TerminatePlugin() {
  // The utilities are terminated while the state and servers are still held, since endOfObject
  // releases them.
  TerminateUtilities();
  endOfObject();
}

int32_t hspi::Capabilities() {
  PassOver pass;
  pass([&] { writelog("Entered Capabilities() function.", kLogDebug); });
  return 4;
}

int16_t hspi::InterfaceStatus() {
  PassOver pass;
  pass([&] { writelog("Entered InterfaceStatus() function.", kLogDebug); });
  return 0;
}

Variant hspi::RegisterCallback(const ObjectRef& frm) {
  PassOver pass;
  pass([&] { writelog("Entered RegisterCallback() function.", kLogDebug); });
  // The callback is stored first, and the host is read from its GetHSIface property.
  pass([&] { callback_ = frm; });
  pass([&] { host_ = getProperty(callback_, "GetHSIface").toObject(); });
  // This test sits outside pass, so it also runs when the property step failed. host_ then keeps
  // its earlier value, which is null on a first registration.
  if (!host_) {
    pass([&] { log_.setHostReady(false); });
    pass([&] { writelog(std::string(kAppTitle) + " - register callback failed.", kLogError); });
  } else {
    pass([&] {
      log_.setHost(host_);
      log_.setHostReady(true);
    });
    pass([&] { writelog(std::string(kAppTitle) + " - register callback complete.", kLogInfo); });
  }
  return Variant();
}

// The port argument is ignored.
std::string hspi::InitIO(int32_t) {
  PassOver pass;
  std::string result;
  pass([&] { writelog("Entered InitIO() function.", kLogDebug); });
  pass([&] {
    writelog(std::string(kAppTitle) + " Version: " + Version() + " - initializing I/O", kLogInfo);
  });
  // Only the first InitIO does any work. Later calls return "" at once, and ShutdownIO does not
  // clear the flag.
  if (!ioStarted_) {
    // The host variable exists once the plug-in has started since the host started: the
    // menu entries are registered only on the first start.
    bool firstStart =
        pass.value([&] { return hs("getvar", {"SnapwatchCamera"}).toText() == ""; }, false);
    if (firstStart) {
      pass([&] { callMethod(callback_, "RegisterMenu", {kProductName, "Snapwatch CapConfig"}); });
      pass([&] { callMethod(callback_, "RegisterMenu", {kProductName, "Snapwatch CapPreview"}); });
    }
    // InitHW sees ioStarted_ still false here, so its device and zone loading runs.
    pass([&] { result = InitHW(); });
    // Set even when InitHW failed or reported an old host, so the work is not tried again.
    ioStarted_ = true;
  }
  return result;
}

std::string hspi::InitX10(const Variant&) {
  PassOver pass;
  std::string result;
  pass([&] { writelog("Entered InitX10() function.", kLogDebug); });
  pass([&] { writelog(std::string(kAppTitle) + " - initializing X10...", kLogInfo); });
  // Gated separately from InitIO. For example, InitX10 followed by InitIO runs InitHW's loading
  // twice, because ioStarted_ is still false during InitX10.
  if (!x10Started_) {
    pass([&] { result = InitHW(); });
    x10Started_ = true;
  }
  return result;
}

void hspi::ShutdownIO() {
  PassOver pass;
  pass([&] { writelog("Entered ShutdownIO() subroutine.", kLogDebug); });
  pass([&] { writelog(std::string(kAppTitle) + " - shutting down I/O...", kLogInfo); });
  // Releases only the lists and helpers. The host, the callback, the servers and the shared state
  // stay held.
  pass([&] { zones_.reset(); });
  pass([&] { dialogZones_.reset(); });
  pass([&] { builder_.reset(); });
  pass([&] { fileOps_.reset(); });
}

Variant hspi::ShutDownX10() {
  PassOver pass;
  pass([&] { writelog("Entered ShutDownX10() function.", kLogDebug); });
  pass([&] { writelog(std::string(kAppTitle) + " - shutting down X10...", kLogInfo); });
  return Variant();
}

void hspi::ConfigIO() {
  // Holds a strong reference for as long as the modal dialog runs, so releases by the host
  // meanwhile cannot destroy the object. shared_from_this works because create() always makes a
  // shared_ptr owner.
  auto keep = shared_from_this();
  PassOver pass;
  pass([&] { writelog("Entered ConfigIO() subroutine.", kLogDebug); });
  pass([&] {
    if (services_.dialog) services_.dialog->showModal(*this);
  });
}

void hspi::ConfigX10() {
  auto keep = shared_from_this();
  PassOver pass;
  pass([&] { writelog("Entered ConfigX10() subroutine.", kLogDebug); });
  pass([&] {
    if (services_.dialog) services_.dialog->showModal(*this);
  });
}

void hspi::SetIO() {
  PassOver pass;
  pass([&] { writelog("Entered SetIO() subroutine.", kLogDebug); });
}

void hspi::Exec() {
  PassOver pass;
  pass([&] { writelog("Entered Exec() subroutine.", kLogDebug); });
}

Variant hspi::ExecWait() {
  PassOver pass;
  pass([&] { writelog("Entered ExecWait() function.", kLogDebug); });
  return Variant();
}

void hspi::HSEvent(const Args& parms) {
  // The first failure stops the body and is reported under "HSEvent()".
  stopAndReport(log_, "HSEvent()", [&] {
    writelog("Entered HSEvent() subroutine.", kLogDebug);
    std::vector<Variant> e = eventElements(parms);
    // Reading past the end raises a subscript error. For example, a type-2 event with only three
    // elements fails at at(3).
    auto at = [&](size_t i) -> const Variant& {
      if (i >= e.size()) raiseError(kErrSubscript);
      return e[i];
    };
    // The conversions raise on a short or mistyped event before the "Received" line is logged. A
    // type other than 1, 2 or 4 logs only the entry line.
    const int32_t type = at(0).toLong();
    if (type == 1 || type == 4) {
      for (size_t i = 1; i <= 5; ++i)
        at(i).toText();
      writelog(type == 1 ? "Received EV_TYPE_X10 event." : "Received EV_TYPE_STATUS_CHANGE event.",
               kLogDebug);
    } else if (type == 2) {
      at(1).toDate();
      at(2).toText();
      at(3).toText();
      writelog("Received EV_TYPE_LOG event.", kLogDebug);
    }
  });
}

std::string hspi::Version() {
  std::string result;
  stopAndReport(log_, "Version()", [&] {
    writelog("Entered Version() function.", kLogDebug);
    // The result is set only after the entry line, inside stopAndReport. If logging fails, the
    // result stays "".
    result = "2.0.10";
  });
  return result;
}

void hspi::SelectMenu(const std::string& sMenuName) {
  // Menu names are compared exactly and with case. Any other name is ignored.
  if (sMenuName == "Snapwatch CapConfig") {
    writelog("Request to show CapConfig Received", kLogDebug2);
    auto keep = shared_from_this();
    if (services_.dialog) {
      // The dialog is unloaded after its modal run, and pending messages then get to run.
      services_.dialog->showModal(*this);
      services_.dialog->unload();
    }
    letPendingMessagesRun();
  } else if (sMenuName == "Snapwatch CapPreview") {
    writelog("Request to show CapPreview Received", kLogDebug2);
    previewRequest();
  }
}

std::string hspi::InitHW() {
  PassOver pass;
  pass([&] { writelog("Entered InitHW() function.", kLogDebug); });
  // A host that cannot tell its interface version is treated as one that is too old.
  const bool recentHost = pass.value([&] { return hs("InterfaceVersion").toDouble() >= 2; }, false);
  if (!recentHost) {
    pass([&] {
      showMessage(std::string("Sorry, you need a newer version of HomeSeer to run this plugin: ") +
                      kProductName,
                  MessageBoxIcon::Critical);
    });
    // This text becomes the InitIO or InitX10 result. "" means success.
    return std::string("Newer version of HomeSeer required to run ") + kProductName;
  }
  // Skipped when InitIO has already finished. The version check above still runs every time.
  if (!ioStarted_) {
    // The counters and status are zeroed before the loads, so the loads start from a clean state.
    pass([&] { cameraCount_ = 0; });
    pass([&] { gb_.gnCapUtilCount(0); });
    pass([&] { gb_.gnImageUtilCount(0); });
    pass([&] { gb_.gnStatus(0); });
    pass([&] { gb_.gbSizeForm(true); });
    // The steps run in order: devices, then file settings, then zones, then camera info.
    pass([&] { InitDevices(); });
    pass([&] { GetIniFileSettings(); });
    // The zone load expects an empty list; a second run (InitX10, then InitIO) would
    // otherwise find every zone already there.
    pass([&] { zones_ = std::make_unique<ZoneList>(); });
    pass([&] { GetZoneAssignments(); });
    pass([&] { GetCameraInfo(); });
    pass([&] { gb_.gbSizeForm(true); });
    // If getvar fails, the fallback is false and the variable is not created. A missing variable
    // is created holding "None Selected".
    const bool noVariable =
        pass.value([&] { return hs("getvar", {"SnapwatchCamera"}).toText() == ""; }, false);
    if (noVariable) {
      pass([&] { hs("CreateVar", {"SnapwatchCamera"}); });
      pass([&] { hs("SaveVar", {"SnapwatchCamera", "None Selected"}); });
    }
  }
  return "";
}

const MemberTable<hspi>& hspi::members() {
  using S = std::string;
  // The table is built once, on the first call, and maps each member name to an adapter that
  // unpacks Args.
  static const MemberTable<hspi> table{
      getter<hspi>("CaptureRetryCount",
                   [](hspi& p, Args&) { return Variant(p.CaptureRetryCount()); }),
      method<hspi>("CaptureStatus", [](hspi& p, Args&) { return Variant(p.CaptureStatus()); }),
      method<hspi>("ReleaseWinTV",
                   [](hspi& p, Args&) {
                     p.ReleaseWinTV();
                     return Variant();
                   }),
      method<hspi>("TerminatePlugin",
                   [](hspi& p, Args&) {
                     p.TerminatePlugin();
                     return Variant();
                   }),
      method<hspi>("TerminateUtilities",
                   [](hspi& p, Args&) {
                     p.TerminateUtilities();
                     return Variant();
                   }),
      method<hspi>("TakePicture",
                   [](hspi& p, Args& a) {
                     // With no arguments, TakePicture gets an empty camera name and 0 images.
                     p.TakePicture(optionalArgument<S>(a, 0, S()),
                                   optionalArgument<int16_t>(a, 1, 0));
                     return Variant();
                   }),
      method<hspi>("MotionDetected",
                   [](hspi& p, Args& a) {
                     p.MotionDetected(argument<S>(a, 0));
                     return Variant();
                   }),
      method<hspi>("SwitchCamera",
                   [](hspi& p, Args& a) {
                     p.SwitchCamera(argument<S>(a, 0));
                     return Variant();
                   }),
      method<hspi>("MakeThumb",
                   [](hspi& p, Args& a) {
                     // All six arguments are required.
                     return Variant(p.MakeThumb(argument<S>(a, 0), argument<S>(a, 1),
                                                argument<Variant>(a, 2), argument<Variant>(a, 3),
                                                argument<Variant>(a, 4), argument<Variant>(a, 5)));
                   }),
      method<hspi>("Capabilities", [](hspi& p, Args&) { return Variant(p.Capabilities()); }),
      method<hspi>("name", [](hspi& p, Args&) { return Variant(p.name()); }),
      method<hspi>("InterfaceStatus", [](hspi& p, Args&) { return Variant(p.InterfaceStatus()); }),
      method<hspi>("RegisterCallback",
                   [](hspi& p, Args& a) {
                     // With no argument, RegisterCallback receives a null callback.
                     return p.RegisterCallback(optionalArgument<ObjectRef>(a, 0, nullptr));
                   }),
      method<hspi>(
          "InitIO",
          [](hspi& p, Args& a) { return Variant(p.InitIO(optionalArgument<int32_t>(a, 0, 0))); }),
      method<hspi>("ShutdownIO",
                   [](hspi& p, Args&) {
                     p.ShutdownIO();
                     return Variant();
                   }),
      method<hspi>("ConfigIO",
                   [](hspi& p, Args&) {
                     p.ConfigIO();
                     return Variant();
                   }),
      method<hspi>("ConfigX10",
                   [](hspi& p, Args&) {
                     p.ConfigX10();
                     return Variant();
                   }),
      method<hspi>("SetIO",
                   [](hspi& p, Args&) {
                     p.SetIO();
                     return Variant();
                   }),
      method<hspi>("ShutDownX10", [](hspi& p, Args&) { return p.ShutDownX10(); }),
      method<hspi>(
          "InitX10",
          [](hspi& p, Args& a) { return Variant(p.InitX10(a.empty() ? Variant() : a[0])); }),
      method<hspi>("Exec",
                   [](hspi& p, Args&) {
                     p.Exec();
                     return Variant();
                   }),
      method<hspi>("ExecWait", [](hspi& p, Args&) { return p.ExecWait(); }),
      method<hspi>("HSEvent",
                   [](hspi& p, Args& a) {
                     p.HSEvent(a);
                     return Variant();
                   }),
      method<hspi>("Version", [](hspi& p, Args&) { return Variant(p.Version()); }),
      method<hspi>("SupportsConfigDevice", [](hspi&, Args&) { return Variant(false); }),
      method<hspi>("SupportsTriggerUI", [](hspi&, Args&) { return Variant(false); }),
      method<hspi>("SupportsActionUI", [](hspi&, Args&) { return Variant(false); }),
      method<hspi>("SupportsConditionUI", [](hspi&, Args&) { return Variant(false); }),
      method<hspi>("SelectMenu",
                   [](hspi& p, Args& a) {
                     p.SelectMenu(argument<S>(a, 0));
                     return Variant();
                   }),
      method<hspi>("SnapImage",
                   [](hspi& p, Args&) {
                     p.SnapImage();
                     return Variant();
                   }),
  };
  return table;
}

}  // namespace sw
