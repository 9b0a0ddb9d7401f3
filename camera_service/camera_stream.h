// One always-on camera: its capture device opened on a thread of its own, every frame it sends
// kept in the camera's ring (and handed to the frame consumers), and the device opened again
// after 1, 2, 4 ... 30 s when it cannot be opened or its stream ends. The log gets one line per
// change of state (opening, streaming, down), the address redacted as the devices show it.
//
// Threads: the loop's thread makes the device, starts a session thread and reacts to what the
// session reports; the session thread alone touches the device from then on (a connect may take
// the whole connect timeout, and the loop must not wait for it). A session that is told to stop
// while its connect runs ends by itself when the connect returns, and closes the device.
//
//   CameraStream porch(camera, environment, capture::makeDevice, log, {.span = 5s});
//   ...                                   // the loop runs; frames arrive in porch.ring()
//   if (porch.state() == CameraStream::State::Streaming) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "camera_service/frame_ring.h"
#include "camera_service/loop_signal.h"
#include "camera_service/reconnect_delay.h"
#include "platform/broker/event_loop.h"
#include "platform/capture/always_on_cameras.h"
#include "platform/capture/capture_device.h"

namespace sw::cameras {

// Something that wants each new frame of a camera as it comes (the motion detector, which
// decodes it small). Called on the camera's thread, one frame at a time and in order: it must
// not hold that thread long, the camera's next frame waits behind it.
class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;
  virtual void onFrame(const std::string& camera, const RingFrame& frame) = 0;
};

// Where the service's lines go: a level of common/log.h and the message.
using ServiceLog = std::function<void(int32_t level, const std::string& message)>;
using DeviceMaker = std::function<std::unique_ptr<capture::CaptureDevice>(
    std::string_view device, const capture::DeviceEnvironment&, std::string_view camera)>;

// A device without a stream of its own (a card, the synthetic picture) is asked for its newest
// frame this often, and the frame encoded at this quality.
inline constexpr std::chrono::milliseconds kPullInterval{100};
inline constexpr int32_t kPulledQuality = 90;
// A stream that ran this long starts again from the first wait when it drops.
inline constexpr std::chrono::seconds kSteadyRun{30};

class CameraStream {
 public:
  enum class State { Opening, Streaming, Waiting };

  // Starts opening at once. `environment.now()` stamps the frames of a device without a stream
  // of its own and measures how long a stream ran; the waits run on the loop's timers.
  CameraStream(capture::AlwaysOnCamera camera, capture::DeviceEnvironment environment,
               DeviceMaker makeDevice, ServiceLog log, RingBounds ring);
  // Stops the session; its thread closes the device and ends by itself.
  ~CameraStream();
  CameraStream(const CameraStream&) = delete;
  CameraStream& operator=(const CameraStream&) = delete;

  const capture::AlwaysOnCamera& camera() const { return camera_; }
  State state() const { return state_; }
  // Why it is not streaming (the last failure); empty while it streams.
  const std::string& why() const { return why_; }
  const FrameRing& ring() const { return *ring_; }
  void setRingBounds(RingBounds bounds) { ring_->setBounds(bounds); }
  // How many times the device has been opened (tried) so far.
  int opens() const { return opens_; }
  // From now on, every new frame also goes to `consumer`.
  void addConsumer(std::shared_ptr<FrameConsumer> consumer);

  struct Feed;
  struct Session;

 private:
  void open();
  void takeEvents();
  void down(const std::string& why, bool wasStreaming);
  void log(int32_t level, const std::string& message) const;

  capture::AlwaysOnCamera camera_;
  capture::DeviceEnvironment environment_;
  DeviceMaker makeDevice_;
  ServiceLog log_;
  std::shared_ptr<FrameRing> ring_;  // shared with the feed
  std::shared_ptr<Feed> feed_;
  State state_ = State::Opening;
  std::string why_;
  int opens_ = 0;
  bool loggedDown_ = false;
  bool everStreamed_ = false;
  SteadyTime streamingSince_{};
  ReconnectDelay delay_;
  std::shared_ptr<Session> session_;
  LoopSignal signal_;
  broker::Timer timer_;
};

const char* stateName(CameraStream::State state);

// Session threads still running (a connect that has not returned); the service waits for them,
// bounded, before its process ends. True when none is left.
bool waitForSessionThreads(std::chrono::milliseconds bound);

}  // namespace sw::cameras
