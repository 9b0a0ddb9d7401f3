// The capture server's objects in one process on virtual time: a CaptureUtil with its module,
// the real host object (scripts are recorded, not started), an hcData whose status writes are
// traced, a stand-in annotation object and an event sink that record their calls, and capture
// devices whose faults the test sets.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture_server/capture_util.h"
#include "common/hc_data.h"
#include "common/profile_file.h"
#include "platform/broker/event_loop.h"
#include "platform/capture/synthetic_device.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::grabworks::testing {

struct Call {
  std::string member;
  Args args;
};

// Records every call; answers with `answer` (which may act on the call).
class Recorder final : public Object {
 public:
  Variant invoke(std::string_view member, InvokeKind, Args& args) override {
    calls.push_back({std::string(member), args});
    return answer ? answer(member, args) : Variant();
  }
  size_t count(std::string_view member) const {
    size_t n = 0;
    for (const auto& c : calls)
      n += equalsIgnoreCase(c.member, member);
    return n;
  }
  std::function<Variant(std::string_view, Args&)> answer;
  std::vector<Call> calls;
};

// The shared state, with every status written kept in order.
class TracedState final : public Object {
 public:
  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override {
    if (kind == InvokeKind::Put && equalsIgnoreCase(member, "gnStatus"))
      statuses.push_back(args.back().toInteger());
    return data->invoke(member, kind, args);
  }
  std::shared_ptr<hcData> data = std::make_shared<hcData>();
  std::vector<int16_t> statuses;
};

// Forwards to the real host; Run is recorded and answered True.
class HostSpy final : public Object {
 public:
  explicit HostSpy(std::shared_ptr<HostObject> host) : host_(std::move(host)) {}
  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override {
    calls.push_back({std::string(member), args});
    for (const auto& f : failing)
      if (equalsIgnoreCase(member, f)) raiseError(kErrInvalidCall);
    if (equalsIgnoreCase(member, "Run")) return Variant(true);
    return host_->invoke(member, kind, args);
  }
  std::vector<std::string> failing;  // members that raise 5
  std::vector<std::string> members(std::string_view which) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (equalsIgnoreCase(c.member, which))
        out.push_back(c.args.empty() ? "" : c.args[0].toText());
    return out;
  }
  std::vector<Call> calls;

 private:
  std::shared_ptr<HostObject> host_;
};

// The synthetic picture, with faults set by the test: the next `poorReads` signal reads are
// poor, the captures whose numbers (from 1) are in `missing` write nothing.
struct DeviceScript {
  int poorReads = 0;
  std::set<int> missing;
  std::vector<std::pair<std::string, int32_t>> captures;  // path, quality
  int connects = 0, disconnects = 0;
};

class ScriptedDevice final : public capture::CaptureDevice {
 public:
  ScriptedDevice(DeviceScript& script, const capture::DeviceEnvironment& env)
      : script_(script), inner_("Test", env) {}
  std::string name() const override { return "scripted"; }
  std::string version() const override { return "scripted 1"; }
  void set(capture::VideoSetting s, int32_t v) override { inner_.set(s, v); }
  int32_t get(capture::VideoSetting s) const override { return inner_.get(s); }
  void setFrameSize(int32_t w, int32_t h) override { inner_.setFrameSize(w, h); }
  void connect() override {
    ++script_.connects;
    inner_.connect();
  }
  void disconnect() override {
    ++script_.disconnects;
    inner_.disconnect();
  }
  bool connected() const override { return inner_.connected(); }
  int32_t signalStatus() override {
    if (script_.poorReads > 0) {
      --script_.poorReads;
      return capture::kSignalPoor;
    }
    return inner_.signalStatus();
  }
  bool latestFrame(capture::VideoFrame& frame) override { return inner_.latestFrame(frame); }
  void captureStill(const std::filesystem::path& path, int32_t quality) override {
    script_.captures.emplace_back(path.string(), quality);
    if (script_.missing.count(static_cast<int>(script_.captures.size()))) return;
    inner_.captureStill(path, quality);
  }

 private:
  DeviceScript& script_;
  capture::SyntheticDevice inner_;
};

struct LogLine {
  std::string type, message;
};

class RecordingLauncher final : public ProcessLauncher {
 public:
  std::unique_ptr<ScriptProcess> start(const std::filesystem::path& program,
                                       const std::vector<std::string>&,
                                       const std::vector<std::string>&,
                                       const std::filesystem::path&) override {
    started.push_back(program.filename().string());
    raiseError(kErrPathFileAccess, "not started in tests");
  }
  std::vector<std::string> started;
};

struct GrabworksHarness {
  GrabworksHarness() {
    HostOptions options;
    options.logOutput = [this](std::string_view line) {
      const size_t open = line.find(" ["), close = line.find("] ", open);
      log.push_back({std::string(line.substr(open + 2, close - open - 2)),
                     std::string(line.substr(close + 2))});
    };
    auto launch = std::make_unique<RecordingLauncher>();
    launcher = launch.get();
    options.launcher = std::move(launch);
    realHost = createHost(home.path(), clock, std::move(options));
    host = std::make_shared<HostSpy>(realHost);
    std::filesystem::create_directories(captureFolder());

    hcData& d = *state->data;
    d.gnMsgLevel = 0;
    d.gsIniFile = "hspi_Snapwatch.ini";
    d.gsCameraName = "Porch";
    d.gsCaptureDirectory = captureFolder().string() + "/";
    d.gsCaptureFileName = "Frame";
    d.gnMode = 0;
    d.gnDelay = 0;
    d.gnDelayAfterConnect = 200;
    d.gnMsBetweenImages = 500;
    d.gnNumberOfImagesToTake = 3;
    d.gnCurrentNumberOfImagesToTake = 3;
    d.gnNumberOfImagesToKeep = 100;
    d.gnJPGQuality = 75;
    d.gnNameLoc = 0, d.gnDateLoc = 3, d.gnTimeLoc = 6;
    d.gnWidth = 160, d.gnHeight = 120;
    d.gbSizeForm = true;
    d.gnVideoFormat = 1, d.gnVideoSource = 1, d.gnTunerFormat = 8, d.gnChannel = 4;
    d.gnBrightness = 160, d.gnContrast = 110, d.gnSaturation = 128, d.gnHue = 128;

    GrabworksServices services;
    services.clock = &clock;
    services.letPendingMessagesRun = [this] { ++pumps; };
    services.endProcess = [this] { ++ended; };
    services.processes = [this] { return processes; };
    services.home = home.path();
    services.steadyNow = [this] {
      return realSteadyClock ? std::chrono::steady_clock::now() : steady;
    };
    services.cameraService = [this]() -> ObjectRef {
      if (!cameraService) raiseError(kErrCantCreateObject, "the camera service is not running");
      return cameraService();
    };
    services.deviceFactory =
        [this](std::string_view deviceString, const capture::DeviceEnvironment& env,
               std::string_view camera) -> std::unique_ptr<capture::CaptureDevice> {
      if (realDevices) return realDevices(deviceString, env, camera);
      return std::make_unique<ScriptedDevice>(device, env);
    };
    module = std::make_shared<GrabworksModule>(std::move(services));
    capture = std::make_shared<CaptureUtil>(module);
    capture->Advise(sink);
  }
  ~GrabworksHarness() { capture.reset(); }

  hcData& gb() { return *state->data; }
  std::filesystem::path captureFolder() const { return home.path() / "html" / "Capture"; }
  // Moves the loop's timers and the clock on together.
  void advance(int ms) {
    clock.advanceSeconds(ms / 1000.0);
    steady += std::chrono::milliseconds(ms);
    loop.advanceTime(std::chrono::milliseconds(ms));
  }
  int16_t takePicture() { return capture->TakePicture(host, state, annotation); }
  // Runs a whole plug-in capture: the request and every timer of the chain.
  void runSet() {
    takePicture();
    for (int i = 0; i < 100 && gb().gnStatus != 0; ++i)
      advance(100);
  }
  std::shared_ptr<frmPreview> window() const { return capture->frmCapPreviewForm(); }

  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(captureFolder()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void makeFiles(const std::vector<std::string>& names) const {
    for (const auto& n : names)
      std::ofstream(captureFolder() / n) << "x";
  }
  std::vector<std::string> messages(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.type == type) out.push_back(l.message);
    return out;
  }
  bool logged(const std::string& type, const std::string& message) const {
    for (const auto& l : log)
      if (l.type == type && l.message == message) return true;
    return false;
  }
  size_t loggedStartingWith(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : log)
      n += l.message.rfind(prefix, 0) == 0;
    return n;
  }
  std::string ini(const std::string& section, const std::string& key) const {
    return ProfileFile(home.path() / "config" / "hspi_Snapwatch.ini")
        .read(section, key, "<absent>");
  }

  broker::EventLoop loop{broker::TimeSource::Manual};
  TempHomeForTest home;
  ManualClock clock{makeDate({2026, 12, 13, 8, 5, 9})};
  std::vector<LogLine> log;
  RecordingLauncher* launcher = nullptr;
  std::shared_ptr<HostObject> realHost;
  std::shared_ptr<HostSpy> host;
  std::shared_ptr<TracedState> state = std::make_shared<TracedState>();
  std::shared_ptr<Recorder> annotation = std::make_shared<Recorder>();
  std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();
  DeviceScript device;
  // Set by a test to serve the cameras with devices of its own (real ones) instead.
  capture::WinTvControl::DeviceFactory realDevices;
  // The camera service's object for the always-on cameras of config/cameras.ini; when empty, the
  // service is not running.
  std::function<ObjectRef()> cameraService;
  // The monotonic time, moved on with the loop's timers; the machine's own for a test whose
  // camera service runs in a process of its own.
  capture::SteadyTime steady{std::chrono::seconds(1000)};
  bool realSteadyClock = false;
  std::vector<ProcessInfo> processes;
  int pumps = 0, ended = 0;
  std::shared_ptr<GrabworksModule> module;
  std::shared_ptr<CaptureUtil> capture;
};

}  // namespace sw::grabworks::testing
