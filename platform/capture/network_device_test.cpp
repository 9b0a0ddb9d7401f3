// The network device against real servers this test starts: ffmpeg serving MJPEG over HTTP
// and the RTSP test server (H.264), and against addresses that do not answer.
#include "platform/capture/network_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/automation_error.h"
#include "platform/capture/jpeg_decode.h"
#include "platform/capture/testing/decoded_jpeg.h"
#include "platform/capture/testing/stream_servers.h"
#include "platform/host/temp_home_for_test.h"

namespace sw::capture {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using namespace testing;

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AutomationError& e) {
    return e.description();
  }
  return "";
}

// Monotonic time the test moves: the steady clock plus what the test added.
struct MovableClock {
  std::atomic<int64_t> addedMs{0};
  std::function<SteadyTime()> source() {
    return [this] {
      return std::chrono::steady_clock::now() + std::chrono::milliseconds(addedMs.load());
    };
  }
};

class NetworkDeviceTest : public ::testing::Test {
 protected:
  std::unique_ptr<NetworkDevice> make(const std::string& url, NetworkSettings s = {}) {
    DeviceEnvironment env;
    env.home = home.path();
    env.steadyNow = clock.source();
    auto d = std::make_unique<NetworkDevice>(url, env, s);
    d->setFrameSize(320, 240);
    return d;
  }
  bool wholeJpeg(const std::filesystem::path& p) {
    auto j = capture::testing::decodeJpeg(p);
    return j && j->width == 320 && j->height == 240;
  }
  TempHomeForTest home;
  MovableClock clock;
};

// One camera of each kind, with its server.
struct Camera {
  const char* kind;
  std::function<void()> start, stop;
  std::function<std::string()> url;
  std::function<ServerProcess*()> process;
};

std::vector<Camera> cameras(MjpegServer& mjpeg, RtspServer& rtsp) {
  return {{"MJPEG over HTTP", [&] { mjpeg.start(); }, [&] { mjpeg.stop(); },
           [&] { return mjpeg.url(); }, [&] { return mjpeg.process(); }},
          {"RTSP H.264", [&] { rtsp.start(); }, [&] { rtsp.stop(); }, [&] { return rtsp.url(); },
           [&] { return rtsp.process(); }}};
}

TEST_F(NetworkDeviceTest, ACameraThatStopsAndComesBack) {
  MjpegServer mjpeg;
  RtspServer rtsp;
  for (const auto& cam : cameras(mjpeg, rtsp)) {
    SCOPED_TRACE(cam.kind);
    std::filesystem::remove_all(home.path() / "b.jpg");
    cam.start();
    auto d = make(cam.url());
    EXPECT_EQ(d->signalStatus(), kSignalPoor);  // not connected
    d->connect();
    EXPECT_EQ(d->signalStatus(), kSignalGood);
    d->captureStill(home.path() / "a.jpg", 80);
    EXPECT_TRUE(wholeJpeg(home.path() / "a.jpg"));
    VideoFrame live;
    ASSERT_TRUE(d->latestFrame(live));
    EXPECT_EQ(live.width, 320);
    EXPECT_EQ(live.bgr.size(), 320u * 240 * 3);
    const uint64_t first = live.sequence;
    EXPECT_TRUE(!d->latestFrame(live) || live.sequence > first);

    // The server goes away: the stream ends, the signal is poor, nothing is written.
    cam.stop();
    ASSERT_TRUE(d->waitUntilEnded(10s));
    EXPECT_EQ(d->signalStatus(), kSignalPoor);
    EXPECT_NE(errorOf([&] { d->captureStill(home.path() / "b.jpg", 80); }), "");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "b.jpg"));
    EXPECT_THAT(errorOf([&] { d->connect(); }),
                HasSubstr(": cannot open the stream: Connection refused"));
    EXPECT_FALSE(d->connected());

    // It comes back: the next connect captures again.
    cam.start();
    d->connect();
    EXPECT_EQ(d->signalStatus(), kSignalGood);
    d->captureStill(home.path() / "b.jpg", 80);
    EXPECT_TRUE(wholeJpeg(home.path() / "b.jpg"));
    VideoFrame again = live;
    ASSERT_TRUE(d->latestFrame(again));
    EXPECT_GT(again.sequence, live.sequence);  // numbers go on across connections
    d->disconnect();
    cam.stop();
  }
}

TEST_F(NetworkDeviceTest, EveryFrameGoesToTheStreamAsJpegAndItsEndIsSaid) {
  MjpegServer mjpeg;
  RtspServer rtsp;
  for (const auto& cam : cameras(mjpeg, rtsp)) {
    SCOPED_TRACE(cam.kind);
    struct Seen {
      std::mutex mutex;
      std::condition_variable changed;
      std::vector<StreamFrame> frames;
      std::vector<std::string> ends;
    } seen;
    cam.start();
    auto d = make(cam.url());
    ASSERT_TRUE(d->streamFrames({[&](StreamFrame f) {
                                   std::lock_guard lock(seen.mutex);
                                   seen.frames.push_back(std::move(f));
                                   seen.changed.notify_all();
                                 },
                                 [&](const std::string& why) {
                                   std::lock_guard lock(seen.mutex);
                                   seen.ends.push_back(why);
                                   seen.changed.notify_all();
                                 }}));
    d->connect();
    {
      std::unique_lock lock(seen.mutex);
      ASSERT_TRUE(seen.changed.wait_for(lock, 20s, [&] { return seen.frames.size() >= 3; }));
      for (size_t i = 0; i < 3; ++i) {
        const StreamFrame& f = seen.frames[i];
        int32_t width = 0, height = 0;
        // Whole JPEG at the camera's own size, whatever size the stills are asked at.
        ASSERT_TRUE(jpegSize(reinterpret_cast<const uint8_t*>(f.jpeg->data()), f.jpeg->size(),
                             width, height));
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        EXPECT_EQ(f.width, 640);
        if (i > 0) {
          EXPECT_GT(f.arrived, seen.frames[i - 1].arrived);
        }
      }
    }
    // A still is still taken (an MJPEG frame decoded only now).
    d->captureStill(home.path() / "s.jpg", 80);
    EXPECT_TRUE(wholeJpeg(home.path() / "s.jpg"));
    // The camera goes: the stream says so, once.
    cam.stop();
    std::unique_lock lock(seen.mutex);
    ASSERT_TRUE(seen.changed.wait_for(lock, 20s, [&] { return !seen.ends.empty(); }));
    EXPECT_EQ(seen.ends.size(), 1u);
    EXPECT_NE(seen.ends[0], "");
  }
}

TEST_F(NetworkDeviceTest, AStreamThatStallsIsGivenUpAfterTheFrameTimeout) {
  RtspServer rtsp;
  rtsp.start();
  auto d = make(rtsp.url());
  d->connect();
  ASSERT_EQ(d->signalStatus(), kSignalGood);
  rtsp.process()->pause();  // connected, and silent
  // Frames already on their way may still come; time moves until the reader gives up.
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    clock.addedMs += 4000;
    ended = d->waitUntilEnded(200ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(d->signalStatus(), kSignalPoor);
  EXPECT_EQ(errorOf([&] { d->captureStill(home.path() / "a.jpg", 80); }),
            "url:" + rtsp.url() + ": the stream failed: no answer within 3000 ms");
  rtsp.process()->resume();
}

TEST_F(NetworkDeviceTest, AddressesThatDoNotServeAreClearErrorsWithoutSecrets) {
  // A socket that takes connections and never answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(silent, 4);
  const std::string silentPort = std::to_string(ntohs(a.sin_port));
  const std::string closedPort = std::to_string(freePort());
  const auto fifo = home.path() / "clip.mkv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      {"http://admin:s3cret@127.0.0.1:" + closedPort + "/cam.mjpg",
       "url:http://***@127.0.0.1:" + closedPort +
           "/cam.mjpg: cannot open the stream: Connection refused"},
      {"rtsp://admin:s3cret@127.0.0.1:" + closedPort + "/cam",
       "url:rtsp://***@127.0.0.1:" + closedPort +
           "/cam: cannot open the stream: Connection refused"},
      {"http://127.0.0.1:" + silentPort + "/cam.mjpg?user=admin&pwd=s3cret",
       "url:http://127.0.0.1:" + silentPort +
           "/cam.mjpg?user=***&pwd=***: cannot open the stream: no answer within 5000 ms"},
      {"rtsp://admin:s3cret@127.0.0.1:" + silentPort + "/cam",
       "url:rtsp://***@127.0.0.1:" + silentPort +
           "/cam: cannot open the stream: no answer within 5000 ms"},
      {"rtsp://admin:s3cret@no-such-camera.invalid/cam",  // the resolver's words follow
       "url:rtsp://***@no-such-camera.invalid/cam: cannot open the stream: Failed to resolve "
       "hostname no-such-camera.invalid: "},
      {"file:" + (home.path() / "missing.mkv").string(),
       "url:file:" + (home.path() / "missing.mkv").string() +
           ": cannot open the stream: No such file or directory"},
      // A FIFO would hold the open for good (no one writes to it): refused before it.
      {"file:" + fifo.string(),
       "url:file:" + fifo.string() + ": " + fifo.string() + " is not a regular file"},
      {fifo.string(), "url:" + fifo.string() + ": " + fifo.string() + " is not a regular file"},
      {"file:/dev/null", "url:file:/dev/null: /dev/null is not a regular file"},
  };
  for (const auto& c : cases) {
    // Every look at the clock finds a second gone: the timeouts pass without waiting for them.
    DeviceEnvironment env;
    env.home = home.path();
    auto tick = std::make_shared<std::atomic<int64_t>>(0);
    env.steadyNow = [tick] { return SteadyTime(std::chrono::seconds(++*tick)); };
    NetworkDevice d(c.url, env, {});
    const std::string error = errorOf([&] { d.connect(); });
    EXPECT_THAT(error, ::testing::StartsWith(c.message));
    EXPECT_THAT(error, Not(HasSubstr("s3cret")));
    EXPECT_THAT(d.name(), Not(HasSubstr("admin")));
    EXPECT_FALSE(d.connected());
    EXPECT_EQ(d.signalStatus(), kSignalPoor);
  }
  ::close(silent);
}

TEST_F(NetworkDeviceTest, DeviceStringsThatCannotBeUsed) {
  struct Case {
    const char* device;
    const char* why;
  };
  const Case cases[] = {
      {"webcam", "unknown kind of device"},
      {"v4l2:video0", "a V4L2 device is the absolute path of its node, such as /dev/video0"},
      {"v4l2:", "a V4L2 device is the absolute path of its node, such as /dev/video0"},
      {"url:ftp://admin:pw@cam/x",
       "a camera address starts with rtsp://, rtsps://, http://, https:// or file:"},
      {"url:http:///cam.mjpg", "the address names no host"},
  };
  DeviceEnvironment env;
  env.home = home.path();
  for (const auto& c : cases) {
    const std::string error = errorOf([&] { makeDevice(c.device, env, "Porch"); });
    EXPECT_THAT(error, HasSubstr(c.why)) << c.device;
    EXPECT_THAT(error, Not(HasSubstr("pw@"))) << c.device;
  }
  for (const char* ok :
       {"synthetic", " v4l2:/dev/video7 ", "v4l2:/dev/v4l/by-id/usb-cam-video-index0",
        "url:rtsp://cam/live", "URL:http://cam:81/video.mjpg", "url:/srv/clips/a.mkv"})
    EXPECT_NE(makeDevice(ok, env, "Porch"), nullptr) << ok;
}

}  // namespace
}  // namespace sw::capture
