/*
 * Presents an always-on camera as a capture device whose pictures come from the camera service
 * through calls bounded by `callBound_`, or from a device opened here through `makeOwn_` when the
 * service cannot serve it. `mode_` chooses the path for every method: Closed, Service (pictures
 * fetched as JPEG frames) or Own (each call forwarded to `own_`). Settings and frame size are kept
 * in `values_`, `width_` and `height_`, so a camera opened later, even in the middle of a set,
 * gets them. Every service call ends by checking the shared `alive_` flag, because the loop runs
 * while it waits and may destroy the device. `alwaysOnDevices` wraps a factory so that only
 * cameras listed as always-on get this device.
 */
#include "capture_server/always_on_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera_service/service_link.h"
#include "common/atomic_file.h"
#include "common/automation_error.h"
#include "common/variant.h"
#include "platform/broker/bounded_call.h"
#include "platform/capture/always_on_cameras.h"
#include "platform/capture/jpeg_file.h"
#include "platform/capture/url_redaction.h"

namespace sw::grabworks {
namespace {

// The source given with the errors this file raises about the service link.
constexpr const char* kSource = "camera service";

// Only a "url:" prefix, in any case and with something after it, has its URL redacted, and the
// prefix comes back lower case. A bare "url:" is returned as it is.
std::string shownDevice(const std::string& device) {
  if (device.size() > 4 && equalsIgnoreCase(device.substr(0, 4), "url:"))
    return "url:" + capture::redactUrl(device.substr(4));
  return device;
}

// For example, 3000 ms gives "3000 ms".
std::string milliseconds(std::chrono::milliseconds ms) {
  return std::to_string(ms.count()) + " ms";
}

}  // namespace

// An empty `makeOwn` falls back to `capture::makeDevice`, so `openOwn` always has a factory.
AlwaysOnDevice::AlwaysOnDevice(std::string camera, std::string deviceString, int32_t frameTimeoutMs,
                               const capture::DeviceEnvironment& environment,
                               ServiceConnector connector,
                               capture::WinTvControl::DeviceFactory makeOwn,
                               std::chrono::milliseconds callBound)
    : camera_(std::move(camera)),
      deviceString_(std::move(deviceString)),
      frameTimeout_(frameTimeoutMs),
      environment_(environment),
      connector_(std::move(connector)),
      makeOwn_(makeOwn ? std::move(makeOwn)
                       : capture::WinTvControl::DeviceFactory(capture::makeDevice)),
      callBound_(callBound) {}

// Calls still waiting on the loop hold their own copy of the flag and read it after they return.
AlwaysOnDevice::~AlwaysOnDevice() {
  *alive_ = false;
}

std::string AlwaysOnDevice::name() const {
  return shownDevice(deviceString_);
}

std::string AlwaysOnDevice::version() const {
  return mode_ == Mode::Own && own_ ? own_->version() : "Snapwatch camera service 1.0";
}

void AlwaysOnDevice::set(capture::VideoSetting setting, int32_t value) {
  // The camera's own settings are its own (a network camera's page); kept for a camera opened
  // here.
  values_[static_cast<size_t>(setting)] = value;
  if (own_) own_->set(setting, value);
}

int32_t AlwaysOnDevice::get(capture::VideoSetting setting) const {
  return values_[static_cast<size_t>(setting)];
}

void AlwaysOnDevice::setFrameSize(int32_t width, int32_t height) {
  // Each side must be 16 to 4096 inclusive. A refused size raises before anything is stored, so
  // the previous size stays.
  if (width < 16 || height < 16 || width > 4096 || height > 4096) {
    raiseError(kErrInvalidCall, name() + ": cannot make a picture of " + std::to_string(width) +
                                    " x " + std::to_string(height) + " pixels");
  }
  width_ = width;
  height_ = height;
  if (own_) own_->setFrameSize(width, height);
}

// A call into the service, waited for at most the call bound while the loop serves what comes
// in. What comes in may end this device (the window's camera changes): it is not touched again
// then.
static Variant bounded(std::function<Variant()> call, std::chrono::milliseconds bound,
                       const std::shared_ptr<bool>& alive) {
  // The failure is held instead of passed on, so the alive check runs first. A device replaced
  // during the wait raises "replaced" rather than the service's error.
  std::optional<AutomationError> failed;
  Variant result;
  try {
    result = broker::callWithin(std::move(call), bound, "the camera service");
  } catch (const AutomationError& e) {
    failed = e;
  }
  if (!*alive) raiseError(kErrInvalidCall, "The capture device was replaced", kSource);
  if (failed) throw *failed;
  return result;
}

Variant AlwaysOnDevice::call(const char* member, Args args) {
  // The lambda captures its own copy of `service_` and of the member name, so the call touches
  // nothing of the device.
  if (!service_) raiseError(kErrServerUnavailable, "not connected to the camera service", kSource);
  return bounded([service = service_, member = std::string(member),
                  args = std::move(args)]() mutable { return callMethod(service, member, args); },
                 callBound_, alive_);
}

void AlwaysOnDevice::connect() {
  // Each connect starts from Closed and drops any earlier service object or own device.
  disconnect();
  if (!connector_) return openOwn("the camera service is not set up here");
  try {
    service_ =
        bounded([connector = connector_] { return Variant(connector()); }, callBound_, alive_)
            .toObject();
    // The service is used only after it answers for this camera. A service that does not hold the
    // camera raises here and the device falls back to its own camera.
    call("CameraState", {camera_});
    mode_ = Mode::Service;
  } catch (const AutomationError& e) {
    service_.reset();
    // A destroyed device must not go on to open its own camera.
    if (!*alive_) throw;
    // 5: the service runs but does not hold this camera (its cameras.ini said otherwise).
    openOwn(e.number() == kErrInvalidCall
                ? "the camera service does not hold it (" + e.description() + ")"
                : "the camera service is not running (" + e.description() + ")");
  }
}

void AlwaysOnDevice::openOwn(const std::string& why) {
  // `mode_` stays Closed until `own_->connect` returns. If the factory or the connect raises,
  // `connected()` is false.
  service_.reset();
  mode_ = Mode::Closed;
  environment_.warning("camera \"" + camera_ + "\": " + why + "; it opens " + name() + " itself");
  own_ = makeOwn_(deviceString_, environment_, camera_);
  // The stored settings are replayed in index order, then the size, before connecting.
  for (int i = 0; i < capture::kVideoSettingCount; ++i)
    own_->set(static_cast<capture::VideoSetting>(i), values_[i]);
  own_->setFrameSize(width_, height_);
  own_->connect();
  mode_ = Mode::Own;
}

void AlwaysOnDevice::disconnect() {
  if (own_) own_->disconnect();
  own_.reset();
  service_.reset();
  mode_ = Mode::Closed;
}

bool AlwaysOnDevice::connected() const {
  // Service mode counts as connected without a call. The signal check finds out whether the stream
  // is alive.
  return mode_ == Mode::Service || (mode_ == Mode::Own && own_ && own_->connected());
}

int32_t AlwaysOnDevice::signalStatus() {
  if (mode_ == Mode::Own) return own_->signalStatus();
  if (mode_ != Mode::Service) return capture::kSignalPoor;
  try {
    const auto state = call("CameraState", {camera_}).toTextArray();
    // `state[1]` is the newest frame's time; if it is missing or cannot be read, the signal is
    // poor. With a 3000 ms timeout, a frame 4000 ms old gives poor.
    const auto newest = state.size() > 1 ? cameras::parseMicroseconds(state[1]) : std::nullopt;
    if (!newest || environment_.now() - *newest > frameTimeout_) return capture::kSignalPoor;
    return capture::kSignalGood;
  } catch (const AutomationError&) {
    // The next connect, which a poor signal brings, finds out why.
    return capture::kSignalPoor;
  }
}

std::optional<AlwaysOnDevice::Frame> AlwaysOnDevice::frameOf(
    const std::vector<std::string>& answer) const {
  // The answer holds arrival time, width, height and JPEG bytes. An empty answer (no frame yet) or
  // a short one gives no frame, and so does a time that cannot be read.
  if (answer.size() < 4) return std::nullopt;
  const auto arrived = cameras::parseMicroseconds(answer[0]);
  if (!arrived) return std::nullopt;
  return Frame{*arrived, std::atoi(answer[1].c_str()), std::atoi(answer[2].c_str()), answer[3]};
}

void AlwaysOnDevice::captureStill(const std::filesystem::path& path, int32_t quality) {
  still(std::nullopt, path, quality);
}

void AlwaysOnDevice::captureStillOf(capture::SteadyTime moment, const std::filesystem::path& path,
                                    int32_t quality) {
  still(moment, path, quality);
}

void AlwaysOnDevice::still(std::optional<capture::SteadyTime> moment,
                           const std::filesystem::path& path, int32_t quality) {
  if (mode_ == Mode::Closed) raiseError(kErrInvalidCall, name() + ": not connected");
  if (mode_ == Mode::Service) {
    std::optional<Frame> frame;
    try {
      // A still of a moment asks for the kept frame nearest it. Otherwise it asks for the newest
      // frame.
      const auto answer = moment ? call("FrameNear", {camera_, cameras::microsecondsText(*moment)})
                                 : call("NewestFrame", {camera_, "0"});
      frame = frameOf(answer.toTextArray());
    } catch (const AutomationError& e) {
      if (!*alive_) throw;
      // Gone in the middle of a set: this picture, and the set's next, from the camera itself.
      openOwn("the camera service stopped answering (" + e.description() + ")");
    }
    // Checked again because the catch may have switched to Own mode. In that case control falls
    // through to `own_->captureStill`.
    if (mode_ == Mode::Service) {
      // A picture of now: not the last frame of a stream that has stopped. (The picture of a
      // moment is the nearest there is: the signal check found the stream alive.)
      if (!frame || (!moment && environment_.now() - frame->arrived > frameTimeout_)) {
        raiseError(kErrPathFileAccess, name() + ": the camera service has no picture within " +
                                           milliseconds(frameTimeout_));
      }
      return write(*frame, path, quality);
    }
  }
  own_->captureStill(path, quality);
}

void AlwaysOnDevice::write(const Frame& frame, const std::filesystem::path& path, int32_t quality) {
  // The file replaces `path` only if the open, the full write and the finish all succeed. errno is
  // saved before `discard` can change it, and EIO is used when errno is zero.
  if (frame.width == width_ && frame.height == height_) {
    // The camera's own JPEG, as it came: no second generation of its losses.
    AtomicOutputFile out(path);
    bool written = out.open() && std::fwrite(frame.jpeg.data(), 1, frame.jpeg.size(),
                                             out.stream()) == frame.jpeg.size();
    written = out.finish() && written && out.replace();
    if (!written) {
      const int savedErrno = errno;
      out.discard();
      raiseError(kErrPathFileAccess, "Path/File access error: " + path.string() + ": " +
                                         std::strerror(savedErrno ? savedErrno : EIO));
    }
    return;
  }
  // A frame of another size is decoded and scaled to `width_` x `height_` BGR, with rows of
  // `width_` * 3 bytes, then encoded at `quality`.
  toPicture(frame);
  capture::writeJpegFile(path, {picture_.data(), width_, height_, static_cast<size_t>(width_) * 3},
                         quality);
}

void AlwaysOnDevice::toPicture(const Frame& frame) {
  std::string error;
  if (!capture::decodeJpeg(reinterpret_cast<const uint8_t*>(frame.jpeg.data()), frame.jpeg.size(),
                           decoded_, error)) {
    raiseError(kErrPathFileAccess, name() + ": the camera's frame cannot be decoded: " + error);
  }
  // A single BGR plane with 3 bytes per pixel, as `decodeJpeg` left it in `decoded_`.
  capture::SourceFrame source;
  source.data[0] = decoded_.bgr.data();
  source.linesize[0] = decoded_.width * 3;
  source.format = capture::pixelFormatBgr24();
  source.width = decoded_.width;
  source.height = decoded_.height;
  scaler_.toBgr(source, width_, height_, picture_);
}

bool AlwaysOnDevice::latestFrame(capture::VideoFrame& frame) {
  if (mode_ == Mode::Own) return own_->latestFrame(frame);
  if (mode_ != Mode::Service) return false;
  std::optional<Frame> newest;
  try {
    newest = frameOf(
        call("NewestFrame", {camera_, cameras::microsecondsText(lastShown_)}).toTextArray());
  } catch (const AutomationError&) {
    return false;
  }
  if (!newest) return false;
  // The sequence is the arrival time in microseconds. When it equals the caller's sequence there
  // is nothing new, and no decode is done.
  const auto sequence = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(newest->arrived.time_since_epoch())
          .count());
  if (sequence == frame.sequence) return false;
  toPicture(*newest);
  // `lastShown_` moves on only after `toPicture` succeeds. A frame that cannot be decoded raises
  // and is asked for again.
  lastShown_ = newest->arrived;
  frame.bgr = picture_;
  frame.width = width_;
  frame.height = height_;
  frame.sequence = sequence;
  return true;
}

capture::WinTvControl::DeviceFactory alwaysOnDevices(capture::WinTvControl::DeviceFactory base,
                                                     ServiceConnector connector) {
  // An empty base becomes `makeDevice`. Without a connector no camera gets an AlwaysOnDevice.
  if (!base) base = capture::makeDevice;
  if (!connector) return base;
  return [base, connector](std::string_view deviceString,
                           const capture::DeviceEnvironment& environment,
                           std::string_view camera) -> std::unique_ptr<capture::CaptureDevice> {
    // The always-on list is built from `environment.home` each time a device is made.
    const capture::AlwaysOnCameras cameras(environment.home);
    const capture::AlwaysOnCamera* always = cameras.find(camera);
    if (!always) return base(deviceString, environment, camera);
    // `base` is also the fallback factory, so a camera opened here is made as any other camera
    // would be.
    return std::make_unique<AlwaysOnDevice>(std::string(camera), std::string(deviceString),
                                            always->frameTimeoutMs, environment, connector, base);
  };
}

}  // namespace sw::grabworks
