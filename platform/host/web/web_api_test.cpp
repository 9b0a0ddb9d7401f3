// The API's handlers in process, with a plug-in of the test: device commands, thumbnails made once,
// a set taken with waiting, and what the answers carry.
#include "platform/host/web/web_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/automation_error.h"
#include "common/profile_file.h"
#include "platform/broker/event_loop.h"
#include "platform/host/demo_home.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/log_feed.h"
#include "platform/host/web/pictures.h"
#include "platform/host/web/secrets.h"

namespace sw::web {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The running host as the API sees it, with a scripted plug-in. Work posted to fibers waits in a
// queue until the test runs it, so that requests can overlap.
class TestServices final : public HostServices {
 public:
  // The log output lambda feeds each host log line into `feed_`, which is what the log routes and
  // streams read. `feed_` is declared before `host_`, so it already exists when `createHost` runs
  // and the host may log at once.
  TestServices(const std::filesystem::path& home, ManualClock& clock)
      : host_(
            createHost(home, clock, {.logOutput = [this](std::string_view l) { feed_.add(l); }})) {}

  HostObject& hostObject() override { return *host_; }
  LogFeed& logFeed() override { return feed_; }
  broker::EventLoop& eventLoop() override { return loop_; }
  // Work is queued instead of run, so several requests can reach the router before any plug-in
  // call happens. The thumbnail test depends on this to make two requests overlap.
  void onFiber(std::function<void()> fn) override { fibers.push_back(std::move(fn)); }
  bool stopping() const override { return false; }
  std::vector<ProcessState> processes() override { return {{"hspi_Snapwatch", 42, 1, 1000}}; }
  std::string mqttState() override { return "connecting"; }
  // Counts restarts only. The MQTT test uses it to check that a saved setting restarts once and a
  // refused one not at all.
  void restartMqtt() override { ++mqttStarts; }

  // Each name is recorded before the lookup, so `calls` also shows members that do not exist. The
  // lookup is by exact name, and an unknown one raises `kErrNotSupported`, which `/api/call`
  // answers with 422 and that number.
  Variant callPlugin(std::string_view member, Args args, Wait) override {
    calls.push_back(std::string(member));
    auto it = members.find(std::string(member));
    if (it == members.end()) raiseError(kErrNotSupported);
    return it->second(args);
  }

  // Runs the queued fibers, and those they queue, to the end.
  void runFibers() {
    // The queue is checked again after each run, so fibers that a fiber queues run too. Each one
    // is moved out and popped before it is called, so it can safely add to the queue while it
    // runs.
    while (!fibers.empty()) {
      auto fn = std::move(fibers.front());
      fibers.pop_front();
      fn();
    }
  }

  // The scripted plug-in: tests put lambdas here by member name, and these take the call's
  // arguments.
  std::map<std::string, std::function<Variant(Args&)>> members;
  std::vector<std::string> calls;
  std::deque<std::function<void()>> fibers;
  int mqttStarts = 0;

 private:
  broker::EventLoop loop_{broker::TimeSource::Manual};
  LogFeed feed_;
  std::shared_ptr<HostObject> host_;
};

class WebApiTest : public ::testing::Test {
 protected:
  // The demo home gives the host the devices and cameras the tests name (A1, B1, C2, Outside Porch
  // Cam). The token file makes the guard accept "Bearer " + `token`.
  WebApiTest() {
    seedDemoHome(services.hostObject(), home.path());
    writeSecretFile(SecretFiles(home.path()).apiToken, token);
    services.members["CaptureStatus"] = [this](Args&) {
      clock.advanceSeconds(1);
      // Each look at the capture status moves the clock one second, so waits measure scripted
      // time. Once the queue is empty, every look answers 0.
      return Variant(statuses.empty() ? int16_t{0} : next(statuses));
    };
  }
  // The caller must make sure `values` is not empty; `CaptureStatus` checks that before it calls
  // here.
  static int16_t next(std::deque<int16_t>& values) {
    const int16_t v = values.front();
    values.pop_front();
    return v;
  }

  // Sends a request signed in with the token; runs the fibers it starts; gives the answer.
  WebResponse send(std::string method, std::string pathAndQuery, std::string body = {},
                   bool runFibers = true) {
    WebRequest r;
    r.method = std::move(method);
    // Splits at the first '?'. For "/api/log?level=0" the path is "/api/log" and "level=0" is
    // parsed as the query. With no '?', `substr(0, npos)` keeps the whole text as the path.
    const size_t q = pathAndQuery.find('?');
    r.path = pathAndQuery.substr(0, q);
    if (q != std::string::npos) r.query = parseQuery(pathAndQuery.substr(q + 1));
    r.body = std::move(body);
    // A content type is set only with a body, as a client would send it.
    if (!r.body.empty()) r.contentType = "application/json";
    r.authorization = "Bearer " + token;
    r.host = "127.0.0.1:8080";
    // The callback may run only later, inside `runFibers`, so the answer lives in a shared object
    // the lambda holds. Status 0 stands for no answer yet.
    auto answer = std::make_shared<WebResponse>();
    answer->status = 0;
    router.handle(r, [answer](WebResponse a) { *answer = std::move(a); });
    if (runFibers) services.runFibers();
    return std::move(*answer);
  }
  int32_t value(const char* code) { return services.hostObject().DeviceValue(code); }
  std::filesystem::path capture() const { return home.path() / "html" / "Capture"; }

  // Members are built in declaration order, and later ones use earlier ones. `services` needs
  // `home` and `clock`, the router needs the guard, and the API needs all of them. Reordering
  // these declarations would hand out members that are not built yet.
  TempHomeForTest home;
  ManualClock clock;
  TestServices services{home.path(), clock};
  std::string token = std::string(64, 'a');
  std::deque<int16_t> statuses;
  WebGuard guard{clock, SecretFiles(home.path()), 1800, [](const std::string&) {}};
  WebRouter router{guard, home.path() / "web"};
  // A zero poll interval keeps waits from sleeping in real time, so time passes only through
  // `CaptureStatus`. The 10-second timeout is what a wait gets unless its request names another.
  WebApi api{services,
             guard,
             router,
             home.path(),
             home.path() / "web",
             clock,
             WebApiBounds{.setTimeoutSeconds = 10, .statusPoll = std::chrono::milliseconds(0)}};
};

TEST_F(WebApiTest, DevicesAndTheCommandsEachTakes) {
  const auto devices = json::parse(send("GET", "/api/devices").body);
  std::map<std::string, json> actions;
  for (const auto& d : devices)
    actions[d["code"]] = d["actions"];
  // The actions listed depend on the kind of device: a switch, a motion sensor, an arming device.
  EXPECT_EQ(actions["A1"], json({"on", "off"}));
  EXPECT_EQ(actions["B1"], json({"motion"}));
  EXPECT_EQ(actions["C2"], json({"arm", "disarm"}));

  // A command outside a device's actions is answered 400, and a code with no device 404, e.g. Z9.
  const struct {
    const char* path;
    int status;
  } cases[] = {
      {"/api/devices/C2/disarm", 200}, {"/api/devices/C2/on", 400}, {"/api/devices/A1/on", 200},
      {"/api/devices/A1/arm", 400},    {"/api/devices/Z9/on", 404}, {"/api/devices/B1/motion", 200},
  };
  std::string motionSensor;
  // Set before the commands run: B1's "motion" reaches `MotionDetected` with the sensor's name,
  // not its code.
  services.members["MotionDetected"] = [&](Args& a) {
    motionSensor = a.at(0).toText();
    return Variant();
  };
  for (const auto& c : cases)
    EXPECT_EQ(send("POST", c.path).status, c.status) << c.path;
  EXPECT_EQ(value("C2"), 0);
  EXPECT_EQ(services.hostObject().DeviceStatus("A1"), kDeviceStatusOn);
  EXPECT_EQ(motionSensor, "Outside Porch Motion");
}

TEST_F(WebApiTest, AThumbnailIsMadeOnceThroughThePluginAndKeptInTheHome) {
  const std::string name = "Porch_2026-01-02_12-00-00.jpg";
  std::ofstream(capture() / name) << "jpeg";
  std::vector<std::string> made;
  services.members["MakeThumb"] = [&](Args& a) {
    made.push_back(a.at(0).toText());
    std::ofstream(a.at(1).toText()) << "thumb";
    // Any non-zero result counts as made; below, a member that answers 0 leads to 404.
    return Variant(int32_t{6400480});
  };
  const std::string path = "/api/pictures/thumb?camera=Outside%20Porch%20Cam&file=" + name;
  // Two pages ask at once: one thumbnail is made, both are answered with it.
  auto first = std::make_shared<WebResponse>(), second = std::make_shared<WebResponse>();
  // Both requests are built by hand and no fibers run between them, so both wait when the
  // plug-in's work is queued.
  for (const auto& answer : {first, second}) {
    WebRequest r;
    r.method = "GET";
    r.path = "/api/pictures/thumb";
    r.query = parseQuery(path.substr(path.find('?') + 1));
    r.authorization = "Bearer " + token;
    r.host = "127.0.0.1:8080";
    router.handle(r, [answer](WebResponse a) { *answer = std::move(a); });
  }
  // One fiber for two requests: the second joins the first's pending thumbnail instead of calling
  // `MakeThumb` again.
  EXPECT_EQ(services.fibers.size(), 1u);
  services.runFibers();
  ASSERT_EQ(first->status, 200) << first->body;
  ASSERT_EQ(second->status, 200);
  EXPECT_EQ(first->file, second->file);
  EXPECT_THAT(made, ElementsAre((capture() / name).string()));
  // The thumbnail is written into a folder under data/thumbs in the home, not beside the picture.
  EXPECT_EQ(std::filesystem::path(*first->file).parent_path().parent_path(),
            home.path() / "data" / "thumbs");
  // Later: served from the home, no call.
  EXPECT_EQ(send("GET", path).status, 200);
  EXPECT_EQ(made.size(), 1u);
  // The status page counts the thumbnails made, here only the first request's.
  EXPECT_EQ(json::parse(send("GET", "/api/status").body)["thumbnailsMade"], 1);

  // A picture the plug-in could not make a thumbnail of is answered 404; other names too.
  const std::string bad = "Porch_2026-01-02_12-00-01.jpg";
  std::ofstream(capture() / bad) << "jpeg";
  services.members["MakeThumb"] = [](Args&) { return Variant(int32_t{0}); };
  EXPECT_EQ(send("GET", "/api/pictures/thumb?camera=Outside%20Porch%20Cam&file=" + bad).status,
            404);
  // A file that is not on disk and a camera that does not exist are both answered 404, without a
  // plug-in call.
  EXPECT_EQ(send("GET", "/api/pictures/thumb?camera=Outside%20Porch%20Cam&file=x.jpg").status, 404);
  EXPECT_EQ(send("GET", "/api/pictures/thumb?camera=Nobody&file=" + name).status, 404);
}

TEST_F(WebApiTest, TakingASetAndWaitingAnswersTheFilesItWrote) {
  // A picture already on disk before the set must not show up among the set's files.
  std::ofstream(capture() / "Porch_2026-01-01_00-00-00.jpg") << "old";
  services.members["TakePicture"] = [&](Args& a) {
    EXPECT_EQ(a.at(0).toText(), "Outside Porch Cam");
    EXPECT_EQ(a.at(1).toInteger(), 2);
    std::ofstream(capture() / "Porch_2026-01-02_12-00-00.jpg") << "first";
    std::ofstream(capture() / "Porch_2026-01-02_12-00-00a.jpg") << "second!";
    return Variant();
  };
  // The first 0 is the look before `TakePicture`, which must find no capture running. After it
  // come the three busy looks and the final 0, five looks in all.
  statuses = {0, 2, 6, 8, 0};  // idle before, busy three looks, then done
  const auto answer =
      send("POST", "/api/pictures", R"({"camera":"Outside Porch Cam","count":2,"wait":true})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto set = json::parse(answer.body);
  ASSERT_EQ(set["files"].size(), 2u);
  // Files come in name order, so the unsuffixed one is first; the sizes are those of "first" (5)
  // and "second!" (7).
  EXPECT_EQ(set["files"][0]["file"], "Porch_2026-01-02_12-00-00.jpg");
  EXPECT_EQ(set["files"][0]["path"], (capture() / "Porch_2026-01-02_12-00-00.jpg").string());
  EXPECT_EQ(set["files"][0]["bytes"], 5);
  EXPECT_EQ(set["files"][1]["bytes"], 7);
  EXPECT_NEAR(set["latencyMs"].get<double>(), 5000, 1);  // five looks, a second each
  // The status is checked once before the picture is taken, then polled until the capture ends.
  EXPECT_THAT(services.calls, ElementsAre("CaptureStatus", "TakePicture", "CaptureStatus",
                                          "CaptureStatus", "CaptureStatus", "CaptureStatus"));
  const auto status = json::parse(send("GET", "/api/status").body);
  ASSERT_EQ(status["sets"].size(), 1u);
  EXPECT_EQ(status["sets"][0]["images"], 2);
}

TEST_F(WebApiTest, ASetThatCannotStartOrDoesNotEndIsAnError) {
  services.members["TakePicture"] = [](Args&) { return Variant(); };
  const struct {
    const char* body;
    std::deque<int16_t> statuses;
    int status;
    const char* error;
  } cases[] = {
      {R"({"camera":"Outside Porch Cam","wait":true})", {3}, 409, "A capture is running"},
      {R"({"camera":"Outside Porch Cam","wait":true})", {0, 0}, 502, "wrote no picture"},
      {R"({"camera":"Outside Porch Cam","wait":true,"timeoutSeconds":3})",
       {0, 2, 2, 2, 2, 2, 2},
       504,
       "did not end within 3 s"},
      {R"({"camera":"Nobody"})", {}, 404, "No camera"},
      {R"({"camera":"Outside Porch Cam","count":101})", {}, 400, "count"},
      {R"({"camera":"Outside Porch Cam","count":"2"})", {}, 400, "count"},
      {R"({"camera":"Outside Porch Cam","timeoutSeconds":0})", {}, 400, "timeoutSeconds"},
      {R"([1])", {}, 400, "JSON object"},
  };
  for (const auto& c : cases) {
    // Each case replaces the shared status queue, so entries left from the case before cannot leak
    // into it.
    statuses = c.statuses;
    const auto answer = send("POST", "/api/pictures", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    EXPECT_THAT(answer.body, HasSubstr(c.error)) << c.body;
  }
  // A plug-in that fails answers with its error; one that is gone, as unavailable.
  services.members["TakePicture"] = [](Args&) -> Variant { raiseError(kErrCantCreateObject); };
  EXPECT_EQ(send("POST", "/api/pictures", R"({"camera":"Outside Porch Cam"})").status, 502);
  services.members["CaptureStatus"] = [](Args&) -> Variant {
    raiseError(kErrServerUnavailable, "The plug-in is not running");
  };
  EXPECT_EQ(send("POST", "/api/pictures", R"({"camera":"Outside Porch Cam"})").status, 503);
}

TEST_F(WebApiTest, CallPassesArgumentsAndAnswersResultsAndErrors) {
  services.members["Echo"] = [](Args& a) {
    json parts = json::array();
    for (const auto& v : a) {
      std::string text;
      if (v.type() == Variant::Type::StringArray) {
        for (const auto& t : v.toTextArray())
          text += (text.empty() ? "" : ",") + t;
      } else if (!v.isEmpty()) {
        text = v.toText();
      }
      parts.push_back(std::to_string(static_cast<int>(v.type())) + ":" + text);
    }
    return Variant(parts.dump());
  };
  // JSON null, true, 7, 2.5, a string and an array of strings each reach the member as a different
  // `Variant` type. The echo gives each as "type:text" and packs them into one JSON text inside
  // the result string.
  const auto echoed =
      send("POST", "/api/call", R"({"member":"Echo","args":[null,true,7,2.5,"x",["a","b"]]})");
  ASSERT_EQ(echoed.status, 200) << echoed.body;
  // Empty, Boolean, Long, Double, String, StringArray.
  EXPECT_EQ(json::parse(echoed.body)["result"], R"(["0:","2:True","4:7","5:2.5","7:x","8:a,b"])");
  const auto missing = send("POST", "/api/call", R"({"member":"Nope"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(json::parse(missing.body)["number"], kErrNotSupported);
  // An object argument, or `args` that is not an array, is refused before the plug-in is called.
  EXPECT_EQ(send("POST", "/api/call", R"({"member":"Echo","args":[{"a":1}]})").status, 400);
  EXPECT_EQ(send("POST", "/api/call", R"({"member":"Echo","args":"x"})").status, 400);
}

// A folder named in Latin-1, a request's "%FF": text that is not UTF-8 reaches the log, the
// log's live tail and the answers escaped, and never fails the one who wrote it.
TEST_F(WebApiTest, TextThatIsNotUtf8NeverFailsALogLineNorHidesTheOthers) {
  const auto tail = send("GET", "/api/log/stream?level=0");
  ASSERT_TRUE(tail.stream);
  // Reads what the tail already holds, so the next `take` sees only the line written below.
  tail.stream->take();
  EXPECT_NO_THROW(
      services.hostObject().writelog("Grabworks Info", "Saved /srv/Caf\xE9/Porch_1.jpg"));
  // The 0xE9 byte comes out as the text \xE9. In the stream's JSON that backslash is itself
  // escaped, which gives the doubled one.
  EXPECT_THAT(tail.stream->take(), HasSubstr(R"(Saved /srv/Caf\\xE9/Porch_1.jpg)"));

  const auto bad = send("POST", "/api/devices/\xFF/on");
  EXPECT_EQ(bad.status, 404);
  // The error message escapes the 0xFF byte of the code the same way.
  EXPECT_EQ(json::parse(bad.body)["error"], "No device has the code \\xFF");
  services.hostObject().writelog("Host", "a line after them");
  const auto log = send("GET", "/api/log?level=0");
  ASSERT_EQ(log.status, 200) << log.body;
  const json lines = json::parse(log.body)["lines"];
  std::vector<std::string> messages;
  for (const auto& line : lines)
    messages.push_back(line["message"]);
  EXPECT_THAT(messages, ::testing::Contains("Saved /srv/Caf\\xE9/Porch_1.jpg"));
  EXPECT_THAT(messages, ::testing::Contains("a line after them"));
  // A new tail gets them too, and its stream is there until its reader leaves.
  const auto again = send("GET", "/api/log/stream?level=0&since=0");
  ASSERT_TRUE(again.stream);
  EXPECT_THAT(again.stream->take(), HasSubstr("a line after them"));
  // The status counts open streams; `clientLeft` on each brings the count back to 0.
  EXPECT_EQ(json::parse(send("GET", "/api/status").body)["streams"], 2);
  tail.stream->clientLeft();
  again.stream->clientLeft();
  EXPECT_EQ(json::parse(send("GET", "/api/status").body)["streams"], 0);
}

TEST_F(WebApiTest, AMotionReportForASensorThatDoesNotExistIsNotFound) {
  std::vector<std::string> reported;
  services.members["MotionDetected"] = [&](Args& a) {
    reported.push_back(a.at(0).toText());
    return Variant();
  };
  // A misspelled name is refused before the plug-in: `reported` ends up with the correct name
  // only.
  const auto missing = send("POST", "/api/motion", R"({"sensor":"Outside Porch Motoin"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, HasSubstr("No device is named Outside Porch Motoin"));
  EXPECT_EQ(send("POST", "/api/motion", R"({"sensor":"Outside Porch Motion"})").status, 200);
  EXPECT_THAT(reported, ElementsAre("Outside Porch Motion"));
}

// What a call may not carry to the plug-in: a name with a NUL in it, a count of pictures beyond
// the API's bound, files outside the home's picture and thumbnail folders.
TEST_F(WebApiTest, CallsThePluginMustNotGetAreRefusedBeforeIt) {
  // All three members succeed, so any 400 below comes from the API's own checks.
  for (const char* member : {"Version", "TakePicture", "MakeThumb"})
    services.members[member] = [](Args&) { return Variant(int32_t{1}); };
  std::filesystem::create_directories(home.path() / "scripts");
  const std::string script = (home.path() / "scripts" / "post.sh").string();
  std::ofstream(script) << "#!/bin/sh\n";
  const std::string picture = (capture() / "Porch_2026-01-02_12-00-00.jpg").string();
  std::ofstream(picture) << "jpeg";
  const std::string thumbs = (home.path() / "data" / "thumbs").string();
  std::filesystem::create_directories(thumbs);
  const struct {
    json body;
    int status;
  } cases[] = {
      {{{"member", std::string("Version\0x", 9)}}, 400},
      {{{"member", "Version"}}, 200},
      {{{"member", "TakePicture"}, {"args", {"Outside Porch Cam", 32767}}}, 400},
      {{{"member", "TakePicture"}, {"args", {"Outside Porch Cam", "101"}}}, 400},
      {{{"member", "TakePicture"}, {"args", {"Outside Porch Cam", 3}}}, 200},
      {{{"member", "MakeThumb"}, {"args", {picture, script, 0, 3, 6, 8}}}, 400},
      {{{"member", "MakeThumb"}, {"args", {picture, "/tmp/x.jpg", 0, 3, 6, 8}}}, 400},
      {{{"member", "MakeThumb"}, {"args", {script, thumbs + "/a.jpg", 0, 3, 6, 8}}}, 400},
      {{{"member", "MakeThumb"}, {"args", {picture, thumbs + "/a.jpg", 0, 3, 6, 8}}}, 200},
  };
  for (const auto& c : cases) {
    services.calls.clear();
    const auto answer = send("POST", "/api/call", c.body.dump());
    EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
    // A refused call never reaches the plug-in, so nothing is recorded; an accepted one is
    // recorded once.
    EXPECT_EQ(services.calls.size(), c.status == 200 ? 1u : 0u) << c.body.dump();
  }
  // The script named as a thumbnail destination is left exactly as it was.
  EXPECT_EQ(*readWholeFile(script), "#!/bin/sh\n");
}

TEST_F(WebApiTest, AThumbnailIsNeitherReadNorWrittenThroughALinkInItsPlace) {
  const std::string name = "Porch_2026-01-02_12-00-00.jpg";
  std::ofstream(capture() / name) << "jpeg";
  std::ofstream(home.path() / "secret.txt") << "secret";
  int made = 0;
  services.members["MakeThumb"] = [&](Args& a) {
    ++made;
    std::ofstream(a.at(1).toText()) << "thumb";
    return Variant(int32_t{1});
  };
  // The picture library gives the same thumbnail path the API uses, so the link sits exactly where
  // the thumbnail would go.
  PictureLibrary library(home.path());
  const auto camera = library.camera(services.hostObject().devices(), "Outside Porch Cam");
  ASSERT_TRUE(camera);
  const auto thumb = library.thumbnailPath(*camera, name);
  std::filesystem::create_directories(thumb.parent_path());
  std::filesystem::create_symlink(home.path() / "secret.txt", thumb);
  const auto answer = send("GET", "/api/pictures/thumb?camera=Outside%20Porch%20Cam&file=" + name);
  // With a link at the thumbnail's place, the answer is 404: no file is served and `MakeThumb` is
  // never called. The linked file stays unchanged.
  EXPECT_EQ(answer.status, 404);
  EXPECT_FALSE(answer.file.has_value());
  EXPECT_EQ(made, 0);
  EXPECT_EQ(*readWholeFile(home.path() / "secret.txt"), "secret");
  // Without the link it is made and served.
  std::filesystem::remove(thumb);
  EXPECT_EQ(send("GET", "/api/pictures/thumb?camera=Outside%20Porch%20Cam&file=" + name).status,
            200);
  EXPECT_EQ(made, 1);
}

// The MQTT settings page: keys written into mqtt.ini beside what the file had, the password into
// a file of its owner's only and never answered, a bad setting refused with nothing written.
TEST_F(WebApiTest, MqttSettingsAreSavedWithTheirPasswordApartAndNeverAnswered) {
  const auto config = home.path() / "config";
  std::filesystem::create_directories(config);
  // A file with its own comment and section, which a save must keep.
  std::ofstream(config / "mqtt.ini") << "; mine\n[MotionTopics]\nhall=Inside Hall Motion\n";
  const auto before = json::parse(send("GET", "/api/settings/mqtt").body);
  EXPECT_EQ(before["host"], "");
  EXPECT_EQ(before["port"], "1883");
  EXPECT_EQ(before["state"], "connecting");
  EXPECT_FALSE(before["passwordSet"]);

  const auto saved = send("POST", "/api/settings/mqtt",
                          R"({"host":"broker.lan","port":8883,"user":"cam","password":"s3cret"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(services.mqttStarts, 1);
  EXPECT_THAT(saved.body, Not(HasSubstr("s3cret")));
  EXPECT_TRUE(json::parse(saved.body)["passwordSet"]);
  const auto secret = config / "mqtt.secret";
  EXPECT_EQ(readSecretFile(secret), "s3cret");
  // Only the owner may read and write the password file; no other permission bit is set.
  EXPECT_EQ(std::filesystem::status(secret).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string ini = *readWholeFile(config / "mqtt.ini");
  EXPECT_THAT(ini, HasSubstr("; mine"));
  EXPECT_THAT(ini, HasSubstr("hall=Inside Hall Motion"));
  EXPECT_THAT(ini, HasSubstr("Host=broker.lan"));
  EXPECT_THAT(ini, HasSubstr("Port=8883"));
  EXPECT_THAT(ini, HasSubstr("PasswordFile=mqtt.secret"));
  // No log line at any level carries the password.
  for (const auto& line : services.logFeed().since(0, LogLevel::Debug, 1000))
    EXPECT_THAT(line.message, Not(HasSubstr("s3cret")));

  const struct {
    const char* body;
    const char* problem;
  } refused[] = {
      {R"({"port":"99999"})", "Port"},
      {R"({"topicPrefix":"snap/#"})", "TopicPrefix"},
      {R"({"host":"a\nUser=evil"})", "Host"},
      {R"({"user":""})", "needs a User"},
      {R"({"password":"two\nlines"})", "one line"},
  };
  for (const auto& c : refused) {
    const auto answer = send("POST", "/api/settings/mqtt", c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_THAT(answer.body, HasSubstr(c.problem)) << c.body;
    EXPECT_EQ(*readWholeFile(config / "mqtt.ini"), ini) << c.body;
  }
  EXPECT_EQ(services.mqttStarts, 1);

  // An empty password forgets the kept one; an empty broker turns MQTT off.
  ASSERT_EQ(send("POST", "/api/settings/mqtt", R"({"host":"","password":""})").status, 200);
  EXPECT_FALSE(std::filesystem::exists(secret));
  const auto after = *readWholeFile(config / "mqtt.ini");
  EXPECT_THAT(after, Not(HasSubstr("Host=")));
  EXPECT_THAT(after, Not(HasSubstr("PasswordFile=")));
  EXPECT_EQ(services.mqttStarts, 2);
}

}  // namespace
}  // namespace sw::web
