// The live view in process, on the loop's virtual time: the cameras with their state and last
// set, live pictures passed on as they came, each viewer at its own frames a second, the grid's
// parts naming their cameras, and the streams that end with their clients. The camera service is
// a stand-in object that answers with frames the test sets.
#include "platform/host/web/live_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "camera_service/service_link.h"
#include "common/testing/recording_object.h"
#include "platform/broker/event_loop.h"
#include "platform/host/demo_home.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/log_feed.h"
#include "platform/host/web/secrets.h"

namespace sw::web {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// onFiber queues the work instead of running it, so the test decides when fibers run. The camera
// service is null until a test sets it.
class LiveServices final : public HostServices {
 public:
  LiveServices(const std::filesystem::path& home, ManualClock& clock)
      : host_(createHost(home, clock, {.logOutput = [](std::string_view) {}})) {}
  HostObject& hostObject() override { return *host_; }
  LogFeed& logFeed() override { return feed_; }
  broker::EventLoop& eventLoop() override { return loop_; }
  void onFiber(std::function<void()> fn) override { fibers.push_back(std::move(fn)); }
  bool stopping() const override { return false; }
  std::vector<ProcessState> processes() override { return {}; }
  Variant callPlugin(std::string_view, Args, Wait) override { raiseError(kErrNotSupported); }
  ObjectRef cameraService() override { return service; }

  // Each function is moved out and popped before it is called, and the loop runs until the queue
  // is empty, so work queued by a fiber also runs.
  void runFibers() {
    while (!fibers.empty()) {
      auto fn = std::move(fibers.front());
      fibers.pop_front();
      fn();
    }
  }

  std::deque<std::function<void()>> fibers;
  ObjectRef service;

 private:
  // On manual time, timers fire only when advanceTime moves the clock.
  broker::EventLoop loop_{broker::TimeSource::Manual};
  LogFeed feed_;
  std::shared_ptr<HostObject> host_;
};

// One part of a multipart stream: its headers and its bytes.
struct Part {
  std::map<std::string, std::string> headers;
  std::string body;
};

// Reads each part's headers up to the blank line, then takes the body by Content-Length, so CRLF
// bytes inside a JPEG cannot split a part. For example, "X-Camera: Outside%20Porch%20Cam" becomes
// headers["X-Camera"].
std::vector<Part> parts(const std::string& text) {
  std::vector<Part> out;
  const std::string boundary = "--snapwatchframe\r\n";
  size_t at = 0;
  while ((at = text.find(boundary, at)) != std::string::npos) {
    at += boundary.size();
    Part p;
    for (;;) {
      const size_t end = text.find("\r\n", at);
      const std::string line = text.substr(at, end - at);
      at = end + 2;
      if (line.empty()) break;
      const size_t colon = line.find(": ");
      p.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    const size_t length = std::stoul(p.headers["Content-Length"]);
    p.body = text.substr(at, length);
    at += length;
    out.push_back(std::move(p));
  }
  return out;
}

class LiveViewTest : public ::testing::Test {
 protected:
  LiveViewTest() {
    // The API token is written here so the bearer header in get passes the router's guard.
    writeSecretFile(SecretFiles(home.path()).apiToken, token);
    seedDemoHome(services.hostObject(), home.path());
    // The porch and the garage are network cameras, always-on; the hall stays synthetic.
    ProfileFile(home.path() / "config" / "cameras.ini").update([](ProfileDocument& d) {
      d.set("Devices", "Outside Porch Cam", "url:http://127.0.0.1:1/porch.mjpg");
      d.set("Devices", "Outside Garage Cam", "url:rtsp://127.0.0.1:1/garage");
    });
    service->answer = [this](const testing::RecordedCall& c) -> Variant {
      if (c.member == "CameraState") {
        // Seven fields; the live view reads only the first ("streaming") and the fifth (empty).
        return Variant(std::vector<std::string>{"streaming", "1", "640", "480", "", "50", "1000"});
      }
      if (c.member == "NewestFrames") {
        // Follows the service's contract: a camera whose frame is no newer than its "after" is
        // left out, and an empty "after" always returns the frame.
        const auto cameras = c.args[0].toTextArray(), afters = c.args[1].toTextArray();
        std::vector<std::string> out;
        for (size_t i = 0; i < cameras.size(); ++i) {
          auto f = frames.find(cameras[i]);
          if (f == frames.end()) continue;
          const std::string time = cameras::microsecondsText(f->second.first);
          if (!afters[i].empty() && std::stoll(afters[i]) >= std::stoll(time)) continue;
          out.insert(out.end(), {cameras[i], time, "640", "480", f->second.second});
        }
        return Variant(out);
      }
      raiseError(kErrNotSupported);
    };
  }

  // The status starts at 0 and stays there if no reply came.
  WebResponse get(const std::string& pathAndQuery) {
    WebRequest r;
    r.method = "GET";
    const size_t q = pathAndQuery.find('?');
    r.path = pathAndQuery.substr(0, q);
    if (q != std::string::npos) r.query = parseQuery(pathAndQuery.substr(q + 1));
    r.authorization = "Bearer " + token;
    r.host = "127.0.0.1:8080";
    WebResponse answer;
    answer.status = 0;
    router.handle(r, [&answer](WebResponse a) { answer = std::move(a); });
    // Replies that the handler makes on a fiber arrive only once the fibers have run.
    services.runFibers();
    return answer;
  }
  // The camera sends a frame at `ms`; the loop's time moves on to it.
  void frameAt(int ms, const std::string& camera = "Outside Porch Cam") {
    // Only the stored frame changes here; the loop's time moves in advance. Only the differences
    // between frame times matter to the viewers.
    frames[camera] = {Steady::time_point(std::chrono::milliseconds(100000 + ms)),
                      "jpeg of " + camera + " at " + std::to_string(ms)};
  }
  void advance(std::chrono::milliseconds by) {
    // Fires any due pull timer, then runs the fiber it queued, which is where pull() runs.
    services.eventLoop().advanceTime(by);
    services.runFibers();
  }
  void makePictures(const std::vector<std::string>& names) {
    for (const auto& n : names)
      std::ofstream(home.path() / "html" / "Capture" / n) << "jpeg";
  }

  TempHomeForTest home;
  ManualClock clock;
  LiveServices services{home.path(), clock};
  // 64 characters long.
  std::string token = std::string(64, 'c');
  WebGuard guard{clock, SecretFiles(home.path()), 1800, [](const std::string&) {}};
  WebRouter router{guard, home.path() / "web"};
  std::shared_ptr<testing::RecordingObject> service = std::make_shared<testing::RecordingObject>();
  std::map<std::string, std::pair<Steady::time_point, std::string>> frames;
  // A cap of three keeps the refusal test short. Declared last, so it is destroyed first, before
  // the router and services it refers to.
  LiveView live{services, router, home.path(), LiveBounds{.maxViewers = 3}};
};

TEST_F(LiveViewTest, EveryCameraWithItsStateNewestPictureAndLastSet) {
  std::filesystem::create_directories(home.path() / "html" / "Capture");
  makePictures({"Porch_2026-01-02_10-00-00.jpg", "Porch_2026-01-02_10-00-00a.jpg",
                "Porch_2026-01-03_09-30-00.jpg", "Porch_2026-01-03_09-30-00a.jpg",
                "Porch_2026-01-03_09-30-00b.jpg"});
  const auto answer = [&] {
    const auto r = get("/api/cameras");
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body);
  };
  // Without the service: the always-on cameras say so.
  json list = answer();
  EXPECT_EQ(list["service"], "not running");
  EXPECT_EQ(list["cameras"][0]["state"], "service not running");

  services.service = service;
  list = answer();
  EXPECT_EQ(list["service"], "running");
  ASSERT_EQ(list["cameras"].size(), 3u);
  const json& porch = list["cameras"][0];
  EXPECT_EQ(porch["camera"], "Outside Porch Cam");
  EXPECT_EQ(porch["alwaysOn"], true);
  EXPECT_EQ(porch["state"], "streaming");
  EXPECT_EQ(porch["live"], "/api/cameras/live?camera=Outside%20Porch%20Cam");
  // The newest picture is the one whose name sorts last; the last set is the three pictures taken
  // at that same time.
  EXPECT_EQ(porch["newest"]["file"], "Porch_2026-01-03_09-30-00b.jpg");
  EXPECT_EQ(porch["newest"]["taken"], "2026-01-03 09:30:00");
  std::vector<std::string> set;
  for (const auto& p : porch["lastSet"])
    set.push_back(p["file"]);
  EXPECT_THAT(set, ElementsAre("Porch_2026-01-03_09-30-00.jpg", "Porch_2026-01-03_09-30-00a.jpg",
                               "Porch_2026-01-03_09-30-00b.jpg"));
  const json& hall = list["cameras"][1];
  EXPECT_EQ(hall["camera"], "Inside Hall Cam");
  EXPECT_EQ(hall["alwaysOn"], false);
  EXPECT_FALSE(hall.contains("live"));
  EXPECT_TRUE(hall["newest"].is_null());
  EXPECT_TRUE(hall["lastSet"].empty());
}

TEST_F(LiveViewTest, EachViewerGetsTheCamerasJpegAtItsOwnFramesASecond) {
  services.service = service;
  frameAt(0);
  // A lowercase camera name is accepted.
  auto slow = get("/api/cameras/live?camera=outside%20porch%20cam&fps=5");
  auto fast = get("/api/cameras/live?camera=Outside%20Porch%20Cam&fps=10");
  ASSERT_EQ(slow.status, 200);
  ASSERT_EQ(fast.status, 200);
  EXPECT_EQ(slow.streamType, "multipart/x-mixed-replace; boundary=snapwatchframe");
  std::string slowText, fastText;
  // The camera sends 10 frames a second for a second; both viewers take what they are sent.
  advance(0ms);
  slowText += slow.stream->take();
  fastText += fast.stream->take();
  for (int ms = 100; ms <= 1000; ms += 100) {
    frameAt(ms);
    advance(100ms);
    slowText += slow.stream->take();
    fastText += fast.stream->take();
  }
  const auto slowParts = parts(slowText), fastParts = parts(fastText);

  EXPECT_EQ(fastParts.size(), 11u);
  // Frames come 100 ms apart: the fast viewer's due mark is 80 ms, so it takes every frame, and
  // the slow viewer's is 160 ms, so it takes every other one.
  EXPECT_EQ(slowParts.size(), 6u);  // 0, 200, 400 ... 1000 ms
  ASSERT_FALSE(slowParts.empty());
  // The JPEG as the camera sent it, nothing added.
  EXPECT_EQ(slowParts[0].headers.at("Content-Type"), "image/jpeg");
  EXPECT_EQ(slowParts[0].body, "jpeg of Outside Porch Cam at 0");
  EXPECT_EQ(slowParts[1].body, "jpeg of Outside Porch Cam at 200");
  EXPECT_EQ(slowParts.back().body, "jpeg of Outside Porch Cam at 1000");
  // One call a pull for every viewer together, at the fastest viewer's pace.
  EXPECT_EQ(service->callsOf("NewestFrames").size(), live.figures().pulls);
  // At most one NewestFrames call per pull, whatever the number of viewers.
  EXPECT_LE(live.figures().pulls, 12u);

  // A viewer that does not take what it is sent skips frames rather than pile them up.
  frameAt(1100);
  advance(100ms);
  frameAt(1200);
  advance(100ms);
  EXPECT_EQ(parts(fast.stream->take()).size(), 1u);

  // The clients go: their streams end, and no pull follows.
  slow.stream->clientLeft();
  fast.stream->clientLeft();
  EXPECT_EQ(live.viewers(), 0u);
  const size_t pulls = service->callsOf("NewestFrames").size();
  frameAt(1300);
  advance(1000ms);
  EXPECT_EQ(service->callsOf("NewestFrames").size(), pulls);
}

TEST_F(LiveViewTest, TheGridNamesEachPartsCamera) {
  services.service = service;
  frameAt(0, "Outside Porch Cam");
  frameAt(40, "Outside Garage Cam");
  // At 2 fps the interval is 500 ms, yet both cameras' first frames go out in the first pull.
  auto grid = get("/api/cameras/grid?fps=2");
  ASSERT_EQ(grid.status, 200);
  EXPECT_EQ(grid.streamType, "multipart/mixed; boundary=snapwatchframe");
  advance(0ms);
  // The grid allows a backlog rather than requiring idleness, so both parts arrive in one take.
  auto sent = parts(grid.stream->take());
  ASSERT_EQ(sent.size(), 2u);
  std::map<std::string, std::string> byCamera;
  for (auto& p : sent)
    byCamera[p.headers["X-Camera"]] = p.body;
  EXPECT_EQ(byCamera["Outside%20Porch%20Cam"], "jpeg of Outside Porch Cam at 0");
  EXPECT_EQ(byCamera["Outside%20Garage%20Cam"], "jpeg of Outside Garage Cam at 40");
  EXPECT_EQ(sent[0].headers.count("X-Frame-Time"), 1u);
  // The host stops: the stream ends.
  live.closeStreams();
  EXPECT_TRUE(grid.stream->closed());
}

TEST_F(LiveViewTest, RequestsThatAreRefused) {
  services.service = service;
  struct Case {
    const char* path;
    int status;
  };
  // Hall is not always-on, so it gets 404. An fps of 0 or 11 is outside 1 to 10, and "abc" is not
  // digits, so those get 400.
  const Case cases[] = {
      {"/api/cameras/live?camera=Inside%20Hall%20Cam", 404},  // not always-on
      {"/api/cameras/live?camera=Nowhere", 404},
      {"/api/cameras/live?camera=Outside%20Porch%20Cam&fps=0", 400},
      {"/api/cameras/live?camera=Outside%20Porch%20Cam&fps=11", 400},
      {"/api/cameras/grid?fps=abc", 400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get(c.path).status, c.status) << c.path;
  // Live streams are capped.
  std::vector<WebResponse> open;
  for (int i = 0; i < 3; ++i)
    open.push_back(get("/api/cameras/grid"));
  EXPECT_EQ(get("/api/cameras/grid").status, 503);
  EXPECT_EQ(live.figures().refused, 1u);
  // The client leaving erases its viewer, which makes room for one more.
  open[0].stream->clientLeft();
  EXPECT_EQ(get("/api/cameras/grid").status, 200);
  // Not signed in: nothing.
  WebRequest anonymous;
  anonymous.method = "GET";
  anonymous.path = "/api/cameras/grid";
  anonymous.host = "127.0.0.1:8080";
  int status = 0;
  // Without an authorization header, the router answers 401 before the live view's handler is
  // reached.
  router.handle(anonymous, [&status](WebResponse r) { status = r.status; });
  EXPECT_EQ(status, 401);
}

}  // namespace
}  // namespace sw::web
