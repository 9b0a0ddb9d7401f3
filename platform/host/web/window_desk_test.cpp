// The windows' pages in process: a form of the form model shown through the host object, the
// browser's events passed back in order, its changes pushed, message boxes and the folder
// picker answered (or not, when no one watches), the window gone with its owner, video as MJPEG.
#include "platform/host/web/window_desk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/testing/recording_object.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/log_feed.h"
#include "platform/ui/form.h"

namespace sw::web {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs the desk in a single thread. onFiber only queues work, which runFibers then runs in order,
// and the event loop uses manual time, so timers fire only when a test advances it.
class DeskServices final : public HostServices {
 public:
  DeskServices(const std::filesystem::path& home, ManualClock& clock)
      : host_(createHost(home, clock,
                         {.logOutput = [this](std::string_view l) { lines.emplace_back(l); }})) {}
  HostObject& hostObject() override { return *host_; }
  LogFeed& logFeed() override { return feed_; }
  broker::EventLoop& eventLoop() override { return loop_; }
  void onFiber(std::function<void()> fn) override { fibers.push_back(std::move(fn)); }
  // Never reports stopping, so only the desk's own stop or the unwatched bound ends a wait.
  bool stopping() const override { return false; }
  std::vector<ProcessState> processes() override { return {}; }
  Variant callPlugin(std::string_view, Args, Wait) override { raiseError(kErrNotSupported); }

  // Runs the queued fibers, including any queued while running, until none is left.
  void runFibers() {
    while (!fibers.empty()) {
      auto fn = std::move(fibers.front());
      fibers.pop_front();
      fn();
    }
  }
  bool logged(std::string_view part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  std::deque<std::function<void()>> fibers;
  std::vector<std::string> lines;

 private:
  broker::EventLoop loop_{broker::TimeSource::Manual};
  LogFeed feed_;
  std::shared_ptr<HostObject> host_;
};

// Server-sent events as (event, data) pairs.
std::vector<std::pair<std::string, json>> events(EventStream& stream) {
  // Parses what the stream has gathered since the last take. Each data line is paired with the
  // latest event line, so "event: desk" followed by "data: {...}" gives ("desk", {...}).
  std::vector<std::pair<std::string, json>> out;
  const std::string text = stream.take();
  std::string event;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("event: ", 0) == 0) event = line.substr(7);
    if (line.rfind("data: ", 0) == 0) out.emplace_back(event, json::parse(line.substr(6)));
  }
  return out;
}

class WindowDeskTest : public ::testing::Test {
 protected:
  // Every test starts with a form holding a text box, a two-button array and a label. Button 0
  // copies the text into the label; button 1 puts the answer of a Yes/No box there.
  WindowDeskTest() {
    // send presents this token as its bearer, so every request is signed in.
    writeSecretFile(SecretFiles(home.path()).apiToken, token);
    services.hostObject().setWindows(&desk);
    form = ui::Form::create("frmTest", "Test Window", 4500, 3000);
    form->add(ui::ControlKind::TextBox, "txtName");
    form->add(ui::ControlKind::CommandButton, "cmdArray", 0).setText("&OK");
    form->add(ui::ControlKind::CommandButton, "cmdArray", 1).setText("Ask");
    form->add(ui::ControlKind::Label, "lblSeen");
    form->onClick("cmdArray", [this](int32_t i) {
      if (i == 0) (*form)("lblSeen").setText("OK with " + (*form)("txtName").text());
      if (i == 1) (*form)("lblSeen").setText(form->MsgBox("Sure?", ui::MsgBoxButtons::YesNo));
    });
    // The form reaches the desk through the host object, as a form of another process would.
    form->setHost(services.hostObject().self());
  }
  ~WindowDeskTest() override { services.hostObject().setWindows(nullptr); }

  // Calls the router directly and returns whatever the handler replied; a status of 0 means no
  // reply was given synchronously.
  WebResponse send(std::string method, std::string pathAndQuery, json body = nullptr) {
    WebRequest r;
    r.method = std::move(method);
    const size_t q = pathAndQuery.find('?');
    r.path = pathAndQuery.substr(0, q);
    if (q != std::string::npos) r.query = parseQuery(pathAndQuery.substr(q + 1));
    if (!body.is_null()) {
      r.body = body.dump();
      r.contentType = "application/json";
    }
    r.authorization = "Bearer " + token;
    r.host = "127.0.0.1:8080";
    WebResponse answer;
    answer.status = 0;
    router.handle(r, [&answer](WebResponse a) { answer = std::move(a); });
    return answer;
  }
  std::shared_ptr<EventStream> watch() {
    auto r = send("GET", "/api/windows/events");
    EXPECT_EQ(r.status, 200);
    return r.stream;
  }
  // Returns the id of the first window, or 0 when no window is open.
  int windowId() {
    const auto list = json::parse(send("GET", "/api/windows").body)["windows"];
    return list.empty() ? 0 : list[0]["id"].get<int>();
  }
  std::string eventsPath() { return "/api/windows/" + std::to_string(windowId()) + "/events"; }

  TempHomeForTest home;
  ManualClock clock;
  DeskServices services{home.path(), clock};
  std::string token = std::string(64, 'b');
  WebGuard guard{clock, SecretFiles(home.path()), 1800, [](const std::string&) {}};
  WebRouter router{guard, home.path() / "web"};
  WindowDesk desk{services, router, home.path(), home.path() / "web",
                  DeskBounds{.unwatchedAnswer = 10s, .frameInterval = 40ms}};
  std::shared_ptr<ui::Form> form;
};

TEST_F(WindowDeskTest, EventsReachTheFormInOrderAndItsChangesEveryPage) {
  auto first = watch();
  form->Show();
  // A watcher that arrives after the window opened finds it in its first desk snapshot instead of
  // receiving a window event.
  auto second = watch();
  auto opened = events(*first);
  // The first watcher saw the empty desk first, then the window.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].first, "desk");
  EXPECT_EQ(opened[1].first, "window");
  EXPECT_EQ(opened[1].second["state"]["caption"], "Test Window");
  EXPECT_EQ(events(*second)[0].second["windows"][0]["state"]["width"], 4500);

  // The text typed, then the click: the handler sees the text.
  EXPECT_EQ(
      send("POST", eventsPath(), {{"type", "change"}, {"control", "txtName"}, {"value", "Porch"}})
          .status,
      202);
  EXPECT_EQ(
      send("POST", eventsPath(), {{"type", "click"}, {"control", "cmdArray"}, {"index", 0}}).status,
      202);
  // Both events are queued; running the fibers passes them in order, so the click sees the changed
  // text.
  services.runFibers();
  EXPECT_EQ((*form)("lblSeen").text(), "OK with Porch");
  // Every watcher receives the label's change.
  for (auto* stream : {first.get(), second.get()}) {
    json shown;
    for (auto& [event, data] : events(*stream))
      if (event == "controls")
        for (auto& c : data["controls"])
          if (c["name"] == "lblSeen") shown = c;
    EXPECT_EQ(shown["text"], "OK with Porch");
  }
  EXPECT_EQ(desk.figures().eventsPassed, 2u);
}

TEST_F(WindowDeskTest, EventsTheDeskRefuses) {
  form->Show();
  const std::string path = eventsPath();
  const struct {
    const char* path;
    json body;
    int status;
  } cases[] = {
      {"/api/windows/99/events", {{"type", "click"}, {"control", "cmdArray"}}, 404},
      {"/api/windows/x/events", {{"type", "click"}, {"control", "cmdArray"}}, 404},
      {path.c_str(), {{"type", "hover"}, {"control", "cmdArray"}}, 400},
      {path.c_str(), {{"type", 5}, {"control", "cmdArray"}}, 400},
      {path.c_str(), {{"type", nullptr}, {"control", "cmdArray"}}, 400},
      {path.c_str(), {{"type", {"click"}}, {"control", "cmdArray"}}, 400},
      {path.c_str(), {{"control", "cmdArray"}}, 400},
      {path.c_str(), {{"type", "click"}}, 400},
      {path.c_str(), {{"type", "click"}, {"control", 5}}, 400},
      {path.c_str(), {{"type", "click"}, {"control", "cmdArray"}, {"index", "0"}}, 400},
      {path.c_str(), {{"type", "click"}, {"control", "cmdArray"}, {"index", -2}}, 400},
      {path.c_str(), {{"type", "change"}, {"control", "txtName"}, {"value", 5}}, 400},
      {path.c_str(),
       {{"type", "change"}, {"control", "txtName"}, {"value", std::string(40000, 'x')}},
       400},
      {path.c_str(), {{"type", "select"}, {"control", "txtName"}, {"value", "two"}}, 400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(send("POST", c.path, c.body).status, c.status) << c.body.dump();
  // Events pile up only so far while the form has not taken them.
  int refused = 0;
  // No fiber runs during this loop, so the queue only grows: 256 events are taken and the
  // remaining 44 get 429.
  for (int i = 0; i < 300; ++i)
    refused +=
        send("POST", path, {{"type", "click"}, {"control", "cmdArray"}, {"index", 0}}).status ==
        429;
  EXPECT_EQ(refused, 300 - 256);
  // Drains all the queued clicks before the next check.
  services.runFibers();
  // An event of a control the form does not have is the form's to refuse: logged.
  send("POST", path, {{"type", "click"}, {"control", "cmdNone"}});
  services.runFibers();
  EXPECT_TRUE(services.logged("An event of the window \"Test Window\" failed"));
}

TEST_F(WindowDeskTest, AMessageBoxWaitsForAPersonWhileOneWatches) {
  auto stream = watch();
  form->Show();
  // Button 1's handler opens a box and waits on its fiber; the posted task runs while that wait
  // serves the loop.
  send("POST", eventsPath(), {{"type", "click"}, {"control", "cmdArray"}, {"index", 1}});
  // While the box is open (the event's handler waits for it), the person answers it.
  std::vector<int> meanwhile;
  services.eventLoop().post([&] {
    const auto boxes = json::parse(send("GET", "/api/windows").body)["boxes"];
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["text"], "Sure?");
    EXPECT_EQ(boxes[0]["buttons"], json({"Yes", "No"}));
    EXPECT_EQ(boxes[0]["window"], windowId());
    const std::string answer = "/api/msgboxes/" + std::to_string(boxes[0]["id"].get<int>());
    // The window itself takes no event until then, and only a button is an answer.
    meanwhile.push_back(
        send("POST", eventsPath(), {{"type", "click"}, {"control", "cmdArray"}, {"index", 0}})
            .status);
    meanwhile.push_back(send("POST", answer, {{"answer", "Maybe"}}).status);
    meanwhile.push_back(send("POST", answer, {{"answer", "No"}}).status);
  });
  services.runFibers();
  // 409 while the box is open, 400 for an answer that is not a button, then 200.
  EXPECT_THAT(meanwhile, ElementsAre(409, 400, 200));
  EXPECT_EQ((*form)("lblSeen").text(), "No");
  std::vector<std::string> seen;
  for (auto& [event, data] : events(*stream))
    if (event.rfind("msgbox", 0) == 0) seen.push_back(event);
  EXPECT_THAT(seen, ElementsAre("msgbox", "msgbox-closed"));
}

TEST_F(WindowDeskTest, AMessageBoxNoOneWatchesTakesItsDefaultAfterTheBound) {
  form->Show();
  send("POST", eventsPath(), {{"type", "click"}, {"control", "cmdArray"}, {"index", 1}});
  // Time is advanced from inside the wait. At 9999 ms nothing is decided yet; one more millisecond
  // reaches the 10 s bound, and the box takes its first button, "Yes".
  services.eventLoop().post([&] { services.eventLoop().advanceTime(9999ms); });
  bool early = false;
  services.eventLoop().post([&] { early = (*form)("lblSeen").text().empty(); });
  services.eventLoop().post([&] { services.eventLoop().advanceTime(1ms); });
  services.runFibers();
  EXPECT_TRUE(early);
  EXPECT_EQ((*form)("lblSeen").text(), "Yes");
  EXPECT_TRUE(services.logged("Message box \"Sure?\" answered Yes: no one is watching"));
  // A box of no window, from a server's own code, the same.
  services.eventLoop().post([&] { services.eventLoop().advanceTime(10s); });
  EXPECT_EQ(
      services.hostObject().MsgBox("Warning - did not find just one camera in ON state", "OK", ""),
      "OK");
}

TEST_F(WindowDeskTest, TheFolderPickerOffersTheHomesFoldersOnly) {
  std::filesystem::create_directories(home.path() / "html" / "Capture");
  // A link from inside the home to the filesystem root; the desk must neither list it nor accept
  // it.
  std::filesystem::create_directory_symlink("/", home.path() / "html" / "root");
  auto stream = watch();
  form->Show();
  std::optional<std::string> chosen = "not asked";
  form->onClick("cmdArray",
                [&](int32_t) { chosen = form->BrowseForFolder("Select Image folder"); });
  const auto pick = [&](json answer, std::vector<int>& statuses) {
    send("POST", eventsPath(), {{"type", "click"}, {"control", "cmdArray"}, {"index", 0}});
    services.eventLoop().post([&, answer] {
      const auto pickers = json::parse(send("GET", "/api/windows").body)["pickers"];
      ASSERT_EQ(pickers.size(), 1u);
      EXPECT_EQ(pickers[0]["text"], "Select Image folder");
      const std::string path = "/api/pickers/" + std::to_string(pickers[0]["id"].get<int>());
      // Absolute, parent, through the link, beyond the link, and under config: each of these gets
      // 400 before the real answer is sent.
      for (const char* outside : {"/etc", "../", "html/root", "html/root/etc", "config/x"})
        statuses.push_back(send("POST", path, {{"path", outside}}).status);
      statuses.push_back(send("POST", path, answer).status);
    });
    services.runFibers();
  };
  const auto listing = json::parse(send("GET", "/api/folders?path=html").body);
  EXPECT_EQ(listing["folders"], json({"Capture"}));  // the link out is not offered
  EXPECT_EQ(send("GET", "/api/folders?path=..").status, 404);
  EXPECT_EQ(send("GET", "/api/folders?path=html/root").status, 404);

  std::vector<int> statuses;
  pick({{"path", "html/Capture"}}, statuses);
  EXPECT_THAT(statuses, ElementsAre(400, 400, 400, 400, 400, 200));
  EXPECT_EQ(chosen, std::filesystem::canonical(home.path() / "html" / "Capture").string());
  statuses.clear();
  pick({{"cancel", true}}, statuses);
  // A cancel reaches the form as no folder at all.
  EXPECT_EQ(chosen, std::nullopt);
}

TEST_F(WindowDeskTest, AWindowGoesWhenItsFormClosesItOrItsOwnerEnds) {
  auto stream = watch();
  form->Show();
  // Hiding the form closes its window, so the window leaves the desk at once.
  form->Hide();
  EXPECT_EQ(windowId(), 0);
  form->Show();
  events(*stream);
  form->Hide();
  // The owner's process ends: its hold on the window object goes without a word.
  auto owner = std::make_shared<testing::RecordingObject>();
  // Releasing the only reference to the returned window object runs its destructor without Closed,
  // which posts the removal.
  ObjectRef window = services.hostObject().ShowWindow(owner, form->describe());
  ASSERT_NE(windowId(), 0);
  window.reset();
  // Runs the posted removal.
  broker::doEvents();
  EXPECT_EQ(windowId(), 0);
  const auto seen = events(*stream);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, "closed");
  EXPECT_TRUE(services.logged("Window \"Test Window\" closed (its program has ended)"));
}

TEST_F(WindowDeskTest, AVideoControlStreamsAsMjpegAtTheFrameInterval) {
  form->add(ui::ControlKind::Video, "oWinTv");
  uint64_t pictures = 0;
  // Each call gives the next sequence and a numbered picture, counting how often the desk pulls.
  form->setFrameSource("oWinTv", [&](uint64_t after, ui::VideoImage& out) {
    out.sequence = after + 1;
    out.jpeg = "JPEG" + std::to_string(++pictures);
    return true;
  });
  form->Show();
  const std::string base = "/api/windows/" + std::to_string(windowId());
  // txtName exists but is not a video control, so the request gets 404.
  EXPECT_EQ(send("GET", base + "/video/txtName").status, 404);
  auto r = send("GET", base + "/video/oWinTv");
  ASSERT_TRUE(r.stream);
  EXPECT_EQ(r.streamType, "multipart/x-mixed-replace; boundary=snapwatchframe");
  services.runFibers();
  EXPECT_EQ(r.stream->take(),
            "--snapwatchframe\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\nJPEG1\r\n");
  // The second pull is due 40 ms after the first: none has run at 39 ms, and one runs at 40 ms.
  services.eventLoop().advanceTime(39ms);
  EXPECT_EQ(pictures, 1u);
  services.eventLoop().advanceTime(1ms);
  EXPECT_EQ(pictures, 2u);
  EXPECT_THAT(r.stream->take(), HasSubstr("JPEG2"));
  // The last stream gone, no picture is taken any more.
  r.stream->clientLeft();
  services.eventLoop().advanceTime(200ms);
  EXPECT_EQ(pictures, 2u);
}

TEST_F(WindowDeskTest, HelpPagesOfTheHome) {
  std::filesystem::create_directories(home.path() / "help");
  std::ofstream(home.path() / "help" / "Snapwatch.html") << "<h1>Help</h1>";
  auto stream = watch();
  form->Show();
  form->ShowHelp("Snapwatch.html");
  form->ShowHelp("Missing.html");
  json help;
  for (auto& [event, data] : events(*stream))
    if (event == "help") help = data;
  EXPECT_EQ(help["url"], "/api/help/Snapwatch.html");
  EXPECT_TRUE(services.logged("No help page \"Missing.html\""));
  const auto page = send("GET", "/api/help/Snapwatch.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  // %2F stands for a slash, which makes the page ../config, outside both help folders.
  EXPECT_EQ(send("GET", "/api/help/..%2Fconfig").status, 404);
}

}  // namespace
}  // namespace sw::web
