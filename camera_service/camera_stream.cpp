#include "camera_service/camera_stream.h"

#include <condition_variable>
#include <thread>

#include "common/automation_error.h"
#include "common/log.h"
#include "platform/capture/jpeg_file.h"

namespace sw::cameras {
namespace {

// Session threads that have not ended yet, for the process's end.
std::mutex sessionsMutex;
std::condition_variable sessionsChanged;
int sessionsRunning = 0;

std::string seconds(std::chrono::milliseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
}

}  // namespace

const char* stateName(CameraStream::State state) {
  switch (state) {
    case CameraStream::State::Opening:
      return "opening";
    case CameraStream::State::Streaming:
      return "streaming";
    case CameraStream::State::Waiting:
      return "waiting";
  }
  return "";
}

bool waitForSessionThreads(std::chrono::milliseconds bound) {
  std::unique_lock lock(sessionsMutex);
  return sessionsChanged.wait_for(lock, bound, [] { return sessionsRunning == 0; });
}

// Where a camera's frames go, whichever session brings them: its ring and its consumers. Shared
// with the sessions, which may outlive the stream by a connect.
struct CameraStream::Feed {
  std::string camera;
  std::shared_ptr<FrameRing> ring;
  std::mutex mutex;
  std::vector<std::shared_ptr<FrameConsumer>> consumers;

  void take(const capture::StreamFrame& frame) {
    const RingFrame kept = ring->add(frame);
    std::lock_guard lock(mutex);
    for (const auto& consumer : consumers)
      consumer->onFrame(camera, kept);
  }
};

// One opening of the device, run on a thread of its own, which alone touches the device once
// it has started. It reports to the loop through the stream's signal.
struct CameraStream::Session {
  enum class Event { Opened, Failed, Ended };

  std::unique_ptr<capture::CaptureDevice> device;
  bool pulled = false;  // the device has no stream of its own: its frames are asked for
  std::shared_ptr<Feed> feed;
  std::function<SteadyTime()> now;
  std::chrono::milliseconds frameTimeout{3000};
  std::function<void()> raise;

  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool streamEnded = false;
  std::string endedWhy;
  std::vector<std::pair<Event, std::string>> events;

  void report(Event event, std::string why) {
    {
      std::lock_guard lock(mutex);
      events.emplace_back(event, std::move(why));
    }
    raise();
  }
  std::vector<std::pair<Event, std::string>> takeEvents() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  void askToStop() {
    std::lock_guard lock(mutex);
    stop = true;
    wake.notify_all();
  }
  // The device's own thread says its stream ended.
  void ended(const std::string& why) {
    std::lock_guard lock(mutex);
    streamEnded = true;
    endedWhy = why;
    wake.notify_all();
  }

  void run() {
    std::string why;
    bool opened = false;
    try {
      device->connect();
      opened = true;
    } catch (...) {
      why = currentError().description();
    }
    if (!opened) {
      report(Event::Failed, why);
    } else {
      report(Event::Opened, {});
      why = pulled ? pullFrames() : waitForTheEnd();
      if (!why.empty()) report(Event::Ended, why);
    }
    try {
      device->disconnect();
    } catch (...) {
      // Closing a device that failed: nothing more to tell.
    }
    device.reset();
  }

  // A streaming device hands its frames over by itself: wait until it ends or we stop.
  std::string waitForTheEnd() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return stop || streamEnded; });
    return stop ? std::string() : endedWhy;
  }

  // A device without a stream of its own: its newest frame, at the pull interval, encoded once.
  std::string pullFrames() {
    capture::VideoFrame frame;
    SteadyTime lastFrame = now();
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, kPullInterval, [this] { return stop; })) return {};
      }
      try {
        if (device->latestFrame(frame)) {
          const capture::BgrPicture picture{frame.bgr.data(), frame.width, frame.height,
                                            static_cast<size_t>(frame.width) * 3};
          lastFrame = now();
          feed->take(
              {std::make_shared<const std::string>(capture::encodeJpeg(picture, kPulledQuality)),
               frame.width, frame.height, lastFrame});
        } else if (now() - lastFrame > frameTimeout) {
          return "no picture within " + std::to_string(frameTimeout.count()) + " ms";
        }
      } catch (...) {
        return currentError().description();
      }
    }
  }
};

CameraStream::CameraStream(capture::AlwaysOnCamera camera, capture::DeviceEnvironment environment,
                           DeviceMaker makeDevice, ServiceLog log, RingBounds ring)
    : camera_(std::move(camera)),
      environment_(std::move(environment)),
      makeDevice_(std::move(makeDevice)),
      log_(std::move(log)),
      ring_(std::make_shared<FrameRing>(ring)),
      feed_(std::make_shared<Feed>()),
      signal_([this] { takeEvents(); }) {
  feed_->camera = camera_.camera;
  feed_->ring = ring_;
  open();
}

CameraStream::~CameraStream() {
  timer_.stop();
  if (session_) session_->askToStop();
}

void CameraStream::log(int32_t level, const std::string& message) const {
  if (log_) log_(level, "Camera \"" + camera_.camera + "\": " + message);
}

void CameraStream::addConsumer(std::shared_ptr<FrameConsumer> consumer) {
  std::lock_guard lock(feed_->mutex);
  feed_->consumers.push_back(std::move(consumer));
}

void CameraStream::open() {
  state_ = State::Opening;
  ++opens_;
  auto session = std::make_shared<Session>();
  session->feed = feed_;
  session->now = [environment = environment_] { return environment.now(); };
  session->frameTimeout = std::chrono::milliseconds(camera_.frameTimeoutMs);
  session->raise = signal_.raiser();
  try {
    session->device = makeDevice_(camera_.device, environment_, camera_.camera);
    if (!session->device) raiseError(kErrInvalidCall, "no device for " + camera_.device);
  } catch (...) {
    down(currentError().description(), false);
    return;
  }
  if (opens_ == 1) log(kLogInfo, "opening " + session->device->name());
  // The device lives in the session: a raw pointer to it cannot outlive it.
  Session* raw = session.get();
  std::shared_ptr<Feed> feed = feed_;
  session->pulled =
      !session->device->streamFrames({[feed](capture::StreamFrame frame) { feed->take(frame); },
                                      [raw](const std::string& why) { raw->ended(why); }});
  session_ = session;
  {
    std::lock_guard lock(sessionsMutex);
    ++sessionsRunning;
  }
  std::thread([session] {
    session->run();
    std::lock_guard lock(sessionsMutex);
    --sessionsRunning;
    sessionsChanged.notify_all();
  }).detach();
}

void CameraStream::takeEvents() {
  if (!session_) return;
  for (auto& [event, why] : session_->takeEvents()) {
    switch (event) {
      case Session::Event::Opened:
        state_ = State::Streaming;
        why_.clear();
        streamingSince_ = environment_.now();
        log(kLogInfo, everStreamed_ ? "streaming again" : "streaming");
        everStreamed_ = true;
        loggedDown_ = false;
        break;
      case Session::Event::Failed:
        down(why, false);
        return;
      case Session::Event::Ended:
        down("the stream ended: " + why, true);
        return;
    }
  }
}

void CameraStream::down(const std::string& why, bool wasStreaming) {
  if (session_) {
    session_->askToStop();
    session_.reset();
  }
  // A stream that ran a while is not failing at each start: it starts again from the first
  // wait.
  if (wasStreaming && environment_.now() - streamingSince_ >= kSteadyRun) delay_.reset();
  state_ = State::Waiting;
  why_ = why;
  const auto wait = delay_.next();
  // One line per change of state: the tries that fail the same way say nothing more.
  if (!loggedDown_) {
    log(kLogWarning, why + "; trying again in " + seconds(wait) + ", then less often");
    loggedDown_ = true;
  }
  timer_.start(wait, [this] { open(); });
}

}  // namespace sw::cameras
