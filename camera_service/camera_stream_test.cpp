/*
 * Runs CameraStream against a FakeCamera on a manual event loop, with a steady clock the fixture
 * moves by hand. The cases cover retry waits that double from 1 s and start over after a long run,
 * one log line per change of state, frames reaching the ring and the consumers, closing while a
 * connect hangs, a device that cannot be made, and a pulled synthetic device kept as JPEG. The
 * fixture's maker turns "fake" into a FakeStreamDevice over one shared FakeCamera and passes any
 * other name on to capture::makeDevice. advance() must move the stream's clock and the loop's
 * timers together, or the waits the stream measures and the timers that end them fall out of step.
 */
#include "camera_service/camera_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "camera_service/testing/fake_stream_device.h"
#include "common/log.h"
#include "platform/capture/jpeg_decode.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::cameras {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeCamera;
using testing::FakeStreamDevice;
using ::testing::Pair;

// Passed to every runUntil and to waitForSessionThreads below.
constexpr auto kBound = 30s;  // reached only when something is broken

// One call to the stream's log callback, kept in the order of the calls.
struct Line {
  int32_t level;
  std::string message;
};

class CameraStreamTest : public ::testing::Test {
 protected:
  CameraStreamTest() {
    environment.home = home.path();
    // The stream's clock reads nowMs, so it stands still except when advance() moves it.
    environment.steadyNow = [this] { return SteadyTime(std::chrono::milliseconds(nowMs.load())); };
  }
  std::unique_ptr<CameraStream> make(const std::string& device = "fake") {
    DeviceMaker maker = [this](std::string_view d, const capture::DeviceEnvironment& env,
                               std::string_view camera) -> std::unique_ptr<capture::CaptureDevice> {
      // Every device made for "fake" wraps the same FakeCamera, so its answers and its connect
      // count carry over from one open to the next.
      if (d == "fake") return std::make_unique<FakeStreamDevice>(fake);
      return capture::makeDevice(d, env, camera);
    };
    return std::make_unique<CameraStream>(
        capture::AlwaysOnCamera{"Porch", device, 3000}, environment, maker,
        [this](int32_t level, const std::string& m) {
          lines.push_back({level, m});
        },
        RingBounds{});
  }
  // False when done() has not held within kBound.
  bool until(const std::function<bool()>& done) { return loop.runUntil(done, kBound); }
  // Moves the loop's timers and the streams' clock on together.
  void advance(std::chrono::milliseconds by) {
    nowMs += by.count();
    loop.advanceTime(by);
    // The extra broker rounds let the work that the fired timers set off run before the checks
    // that follow.
    for (int i = 0; i < 3; ++i)
      broker::doEvents();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      out.push_back(std::to_string(l.level) + " " + l.message);
    return out;
  }

  // Manual: timers fire only through advanceTime, never by themselves.
  broker::EventLoop loop{broker::TimeSource::Manual};
  TempHomeForTest home;
  std::atomic<int64_t> nowMs{100000};
  capture::DeviceEnvironment environment;
  std::shared_ptr<FakeCamera> fake = std::make_shared<FakeCamera>();
  std::vector<Line> lines;
};

TEST_F(CameraStreamTest, ACameraThatFailsIsTriedAgainAfterGrowingWaitsWithOneLinePerChange) {
  using State = CameraStream::State;
  // Opens 1 to 3 are refused and open 4 connects, so the waits 1 s, 2 s and 4 s each end in a try.
  fake->answer({"Connection refused", "Connection refused", "Connection refused"});
  auto stream = make();
  ASSERT_TRUE(until([&] { return stream->state() == State::Waiting; }));
  EXPECT_EQ(stream->why(), "fake:camera: Connection refused");

  // Each wait: nothing a moment before its end, a new try at its end.
  for (int wait : {1000, 2000, 4000}) {
    SCOPED_TRACE(wait);
    const int opens = stream->opens();
    advance(std::chrono::milliseconds(wait - 1));
    EXPECT_EQ(stream->opens(), opens);
    EXPECT_EQ(stream->state(), State::Waiting);
    advance(1ms);
    EXPECT_EQ(stream->opens(), opens + 1);
    // An open can take several loop turns, so the test waits for it to leave Opening.
    ASSERT_TRUE(until([&] { return stream->state() != State::Opening; }));
  }
  EXPECT_EQ(stream->state(), State::Streaming);
  EXPECT_EQ(stream->why(), "");
  // The second and third refusals add no line, since the state stays the same.
  EXPECT_THAT(messages(),
              ElementsAre("2 Camera \"Porch\": opening fake:camera",
                          "3 Camera \"Porch\": fake:camera: Connection refused; trying again in "
                          "1 s, then less often",
                          "2 Camera \"Porch\": streaming"));

  // It drops after a short run: the waits go on growing (8 s).
  lines.clear();
  // After a short run the next wait goes on from the last one: 1, 2, 4, then 8 s.
  fake->drop("the camera closed the connection");
  ASSERT_TRUE(until([&] { return stream->state() == State::Waiting; }));
  advance(7999ms);
  EXPECT_EQ(stream->state(), State::Waiting);
  advance(1ms);
  ASSERT_TRUE(until([&] { return stream->state() == State::Streaming; }));
  // It drops after a long run: the first wait again.
  advance(kSteadyRun);
  fake->drop("gone again");
  ASSERT_TRUE(until([&] { return stream->state() == State::Waiting; }));
  advance(1000ms);
  ASSERT_TRUE(until([&] { return stream->state() == State::Streaming; }));
  EXPECT_THAT(messages(),
              ElementsAre("3 Camera \"Porch\": the stream ended: the camera closed the "
                          "connection; trying again in 8 s, then less often",
                          "2 Camera \"Porch\": streaming again",
                          "3 Camera \"Porch\": the stream ended: gone again; trying again in 1 s, "
                          "then less often",
                          "2 Camera \"Porch\": streaming again"));
  // Four connects to reach the first stream, then one after each of the two drops.
  EXPECT_EQ(fake->connectsSoFar(), 6);
}

// onFrame takes the mutex, and the test takes it again before it reads frames.
class Collector final : public FrameConsumer {
 public:
  void onFrame(const std::string& camera, const RingFrame& frame) override {
    std::lock_guard lock(mutex);
    frames.emplace_back(camera, frame.sequence);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, uint64_t>> frames;
};

TEST_F(CameraStreamTest, FramesGoToTheRingAndToTheConsumers) {
  auto stream = make();
  auto collector = std::make_shared<Collector>();
  stream->addConsumer(collector);
  ASSERT_TRUE(until([&] { return stream->state() == CameraStream::State::Streaming; }));
  const SteadyTime t0(1000s);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(fake->send(t0 + std::chrono::milliseconds(100 * i)));
  EXPECT_EQ(stream->ring().frames(), 3u);
  EXPECT_EQ(stream->ring().newest()->arrived, t0 + 200ms);
  // t0 + 90 ms is 10 ms from frame 2 and 90 ms from frame 1, so frame 2 is nearest.
  EXPECT_EQ(stream->ring().nearest(t0 + 90ms)->sequence, 2u);
  std::lock_guard lock(collector->mutex);
  EXPECT_THAT(collector->frames,
              ElementsAre(Pair("Porch", 1u), Pair("Porch", 2u), Pair("Porch", 3u)));
}

TEST_F(CameraStreamTest, ClosingWhileAConnectHangsDoesNotWaitForIt) {
  // "hold" keeps the connect blocked on the camera's thread until release().
  fake->answer({"hold"});
  auto stream = make();
  ASSERT_TRUE(until([&] { return fake->connectsSoFar() == 1; }));
  // The connect still waits on the camera's thread: the stream goes at once, the loop goes on.
  stream.reset();
  // Zero wait: the session thread is still inside the connect.
  EXPECT_FALSE(waitForSessionThreads(0ms));
  fake->release();
  EXPECT_TRUE(waitForSessionThreads(kBound));
  std::lock_guard lock(fake->mutex);
  // The thread disconnects the device once, after the connect comes back.
  EXPECT_EQ(fake->disconnects, 1);  // closed by its own thread once the connect returned
}

TEST_F(CameraStreamTest, ADeviceThatCannotBeMadeIsTriedAgainToo) {
  auto stream = make("url:ftp://cam/x");
  // The device is not made at all, so the stream is Waiting at once, without an open on the loop.
  EXPECT_EQ(stream->state(), CameraStream::State::Waiting);
  EXPECT_THAT(stream->why(), ::testing::HasSubstr("cannot be used"));
  advance(1000ms);
  // The first try counts as open 1, and the 1 s wait brings open 2.
  EXPECT_EQ(stream->opens(), 2);
}

TEST(CameraStreamPulled, ADeviceWithoutAStreamIsAskedForItsFramesAndTheyAreKeptAsJpeg) {
  broker::EventLoop loop;
  TempHomeForTest home;
  capture::DeviceEnvironment environment;
  environment.home = home.path();
  // No log callback and default ring bounds. The synthetic device has no stream of its own and is
  // asked for each frame.
  CameraStream stream({"Attic", "synthetic", 3000}, environment, capture::makeDevice, nullptr, {});
  ASSERT_TRUE(loop.runUntil([&] { return stream.ring().frames() >= 3; }, kBound));
  const auto newest = stream.ring().newest();
  int32_t width = 0, height = 0;
  // Reads the picture size from the stored JPEG itself, not only from the frame's fields.
  ASSERT_TRUE(capture::jpegSize(reinterpret_cast<const uint8_t*>(newest->jpeg->data()),
                                newest->jpeg->size(), width, height));
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(newest->width, 640);
  EXPECT_EQ(stream.state(), CameraStream::State::Streaming);
}

}  // namespace
}  // namespace sw::cameras
