/*
 * Keeps the windows that forms of other processes hand to the host, serves their state to
 * signed-in browsers as server-sent events, and passes each browser's events back to the owning
 * form. A shared State holds the windows, the open message boxes and folder pickers, the watching
 * streams and the video feeds. The constructor binds the route handlers to that State, and each
 * shown window gets a WindowObject that holds only a weak reference to it, so the owner's reports,
 * closes and boxes reach State only while it lives. Events queue per window and one fiber per
 * window drains them in arrival order. Boxes and pickers block their caller's fiber while it
 * serves the event loop, until a browser answers or the unwatched bound passes. Stopping closes
 * every stream and lets waiting boxes and pickers take their defaults.
 */
#include "platform/host/web/window_desk.h"

#include <algorithm>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "common/automation_error.h"
#include "common/json_text.h"
#include "common/member_table.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_object.h"
#include "platform/host/web/file_under_root.h"

namespace sw::web {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Category under which every message of the desk goes to the host's log.
constexpr const char* kLogType = "Windows";
// Interval between keep-alive pings on the desk's event streams; the ping chain re-arms only while
// any watcher remains.
constexpr auto kStreamPing = 15s;
// Separator between the JPEG parts of a video stream; it appears both in the response's content
// type and before every part, so the two always agree.
constexpr const char* kBoundary = "snapwatchframe";
// postEvent answers 400 when either limit is exceeded.
constexpr size_t kMaxName = 200;        // a control's name in an event
constexpr size_t kMaxText = 32 * 1024;  // a text box's text in an event
// Events of one window waiting for its program: a browser that sends faster than the program
// takes them is told to slow down rather than fill the host's memory.
constexpr size_t kMaxQueued = 256;

// The only event types postEvent accepts; any other type, including a type that is not a string,
// gets 400 before the other fields are read.
const char* const kEventTypes[] = {"click",     "change", "select", "check",
                                   "lostfocus", "page",   "cell",   "close"};

// Splits a comma-separated button list and drops empty pieces, so "Yes,,No," gives {"Yes","No"}.
// An empty list, or one made only of commas, gives {"OK"}, so a box always has a first button to
// fall back on.
std::vector<std::string> splitButtons(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets the piece after the last comma be read; when start equals the size, that piece is
  // empty and is dropped.
  while (start <= list.size()) {
    const size_t end = list.find(',', start);
    std::string piece = list.substr(start, end == std::string::npos ? end : end - start);
    if (!piece.empty()) out.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (out.empty()) out.push_back("OK");
  return out;
}

// Controls match by name and index together, so the members of a control array (same name, indices
// 0 and 1) stay separate entries; a missing index counts as -1.
bool sameControl(const json& a, const json& b) {
  return a.value("name", "") == b.value("name", "") && a.value("index", -1) == b.value("index", -1);
}

// An empty body counts as an empty object, so every field falls back to its default. Malformed
// JSON, or any value that is not an object, gives nullopt.
std::optional<json> parseObject(const std::string& body) {
  if (body.empty()) return json::object();
  auto j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Only 1 to 9 decimal digits pass, which keeps stoi within int range; a sign, space or letter
// ("x", "-1") gives nullopt, and the handlers answer that with 404.
std::optional<int> idParam(const PathParams& params, const char* name) {
  const std::string& text = params.at(name);
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit))
    return std::nullopt;
  return std::stoi(text);
}

}  // namespace

// All of the desk's state, held by shared pointer so that streams, fibers, timers and window
// objects can keep weak references and find it gone after the desk is destroyed.
struct WindowDesk::State : std::enable_shared_from_this<State> {
  State(HostServices& services, std::filesystem::path home, std::filesystem::path webRoot,
        DeskBounds bounds)
      : services(services), home(std::move(home)), webRoot(std::move(webRoot)), bounds(bounds) {}

  HostServices& services;
  std::filesystem::path home;
  std::filesystem::path webRoot;
  DeskBounds bounds;
  DeskFigures figures;
  // A single counter for both window ids and question ids, so a window and a box never share an
  // id; it only grows.
  int nextId = 0;
  // Set by stop. After that no window is shown, new watchers are closed at once, draining and
  // pulling end, and waits give their defaults.
  bool stopped = false;

  struct Window {
    int id = 0;
    ObjectRef form;
    // The description the form gave at show, with each report's form fields and controls merged
    // in.
    json state;
    std::deque<Args> queue;  // events waiting for the form, in arrival order
    // True while a fiber is draining the queue; dispatch does not start a second one.
    bool dispatching = false;
  };
  std::map<int, Window> windows;

  // A message box or folder picker waiting for its answer.
  struct Question {
    enum class Kind { MsgBox, Picker } kind = Kind::MsgBox;
    int id = 0;
    int window = 0;    // 0: owned by no window
    std::string text;  // the box's text, the picker's title
    std::string title;
    std::vector<std::string> buttons;
    std::optional<std::string> answer;  // a picker's: the folder, "" cancelled
    // A picker's JSON leaves out buttons; for a picker, text holds the picker's title and title
    // holds the window's caption, as browseForFolder sets them.
    json toJson() const {
      json j{{"id", id}, {"window", window}, {"text", text}, {"title", title}};
      if (kind == Kind::MsgBox) j["buttons"] = buttons;
      return j;
    }
  };
  // Ordered by id, so deskJson lists questions in the order they were asked. Shared, so a waiting
  // fiber keeps its question after settle erases the entry.
  std::map<int, std::shared_ptr<Question>> questions;

  // Keyed by raw pointer, so an onClosed callback that holds only the pointer can erase its own
  // entry.
  std::map<EventStream*, std::shared_ptr<EventStream>> watchers;
  broker::Timer pingTimer;

  // One video control's pictures and the streams showing them.
  struct Feed {
    std::map<EventStream*, std::shared_ptr<EventStream>> clients;
    // Sequence number of the last picture taken; it is handed to the form's VideoFrame as the
    // number to follow.
    uint64_t sequence = 0;
    std::string last;  // the newest picture, for a stream that starts now
    broker::Timer timer;
    // True while a pull chain is scheduled for this feed, so a second stream does not start
    // another chain.
    bool pulling = false;
  };
  // Keyed by window id and control name. An entry goes when its last stream closes or when its
  // window is removed.
  std::map<std::pair<int, std::string>, std::unique_ptr<Feed>> feeds;

  HostObject& host() { return services.hostObject(); }
  // The waits for answers look at their condition again: a request has changed it.
  void wake() {
    // Posting an empty task makes a waiting runUntil check its condition again. Without an event
    // loop there is no wait to wake.
    if (broker::EventLoop::exists()) services.eventLoop().post([] {});
  }
  void log(const std::string& message) { host().writelog(kLogType, message); }

  // Gives an empty caption for an unknown window, so messages about a removed window still format.
  std::string captionOf(int id) const {
    auto it = windows.find(id);
    return it == windows.end() ? std::string() : it->second.state.value("caption", "");
  }

  // --- What the browsers see.

  json deskJson() const {
    // The snapshot that every new watcher and GET /api/windows receive: the windows with their
    // merged state, and the open questions split into boxes and pickers.
    json list = json::array();
    for (const auto& [id, w] : windows)
      list.push_back({{"id", id}, {"state", w.state}});
    json boxes = json::array(), pickers = json::array();
    for (const auto& [id, q] : questions)
      (q->kind == Question::Kind::MsgBox ? boxes : pickers).push_back(q->toJson());
    return {{"windows", list}, {"boxes", boxes}, {"pickers", pickers}};
  }

  // Serializes the data once and sends that same text to each watcher under the event name; with
  // no watchers it does no work.
  void broadcast(std::string_view event, const json& data) {
    if (watchers.empty()) return;
    const std::string text = jsonText(data);
    for (auto& [key, stream] : watchers)
      stream->send(event, text);
  }

  void watch(const WebRequest&, const PathParams&, const Caller&, Reply reply) {
    auto stream = std::make_shared<EventStream>();
    EventStream* key = stream.get();
    std::weak_ptr<State> weak = weak_from_this();
    // The callback holds only a weak State and the raw key, so a stream that outlives the desk
    // does nothing on close. Erasing also wakes waits, because an answer's timeout depends on
    // whether anyone is watching.
    stream->onClosed([weak, key] {
      if (auto s = weak.lock()) {
        s->watchers.erase(key);
        s->wake();
      }
    });
    stream->send("desk", jsonText(deskJson()));
    // After stop the stream still gets the snapshot, but it is closed at once and never
    // registered.
    if (stopped) {
      stream->close();
    } else {
      watchers[key] = stream;
      // A new watcher can stop the unwatched-answer timer of a box that is already waiting.
      wake();
      if (!pingTimer.active()) schedulePing();
    }
    WebResponse r;
    r.stream = stream;
    reply(std::move(r));
  }

  void schedulePing() {
    pingTimer.start(kStreamPing, [this] {
      // A ping may end a stream (its reader has fallen behind), which leaves the map.
      std::vector<std::shared_ptr<EventStream>> live;
      for (auto& [key, stream] : watchers)
        live.push_back(stream);
      for (auto& stream : live)
        stream->ping();
      // Re-arms only while someone watches; watch starts the chain again for the next watcher.
      if (!watchers.empty()) schedulePing();
    });
  }

  // --- Windows.

  ObjectRef show(const ObjectRef& form, const std::string& description);

  // Merges a form's report into its window's state and broadcasts only the changed parts. For
  // example, {"form":{"caption":"New"},"controls":[{"name":"cmdArray","index":1,"text":"Ask"}]}
  // sets the caption, then replaces the entry with name cmdArray and index 1, or appends it if no
  // entry matches. Reports for unknown windows are ignored; a report that is not an object raises
  // an error back to the form.
  void changed(int id, const std::string& text) {
    auto it = windows.find(id);
    if (it == windows.end()) return;
    auto report = json::parse(text, nullptr, false);
    if (report.is_discarded() || !report.is_object())
      raiseError(kErrInvalidCall, "A window's report is no JSON object");
    ++figures.reports;
    json& state = it->second.state;
    json out{{"id", id}};
    if (auto f = report.find("form"); f != report.end() && f->is_object()) {
      // Form fields are overwritten one by one, so any field a report leaves out keeps its old
      // value.
      for (auto& [key, value] : f->items())
        state[key] = value;
      out["form"] = *f;
    }
    json controls = json::array();
    if (auto c = report.find("controls"); c != report.end() && c->is_array()) {
      for (auto& control : *c) {
        // Entries that are not objects are skipped: they are neither stored nor broadcast.
        if (!control.is_object()) continue;
        auto& list = state["controls"];
        auto at = std::find_if(list.begin(), list.end(),
                               [&](const json& old) { return sameControl(old, control); });
        // A matched control is replaced whole, not merged, so any field the new entry lacks is
        // dropped from the state.
        if (at != list.end()) {
          *at = control;
        } else {
          list.push_back(control);
        }
        controls.push_back(std::move(control));
      }
    }
    out["controls"] = std::move(controls);
    broadcast("controls", out);
  }

  // Erases the window first, then ends its video feeds and tells the watchers. A dispatch fiber or
  // pull that later looks the window up finds it gone and stops.
  void remove(int id, const std::string& why) {
    auto it = windows.find(id);
    if (it == windows.end()) return;
    const std::string caption = it->second.state.value("caption", "");
    windows.erase(it);
    // Its video streams end with it; its boxes and pickers are answered as no one's.
    for (auto f = feeds.begin(); f != feeds.end();) {
      if (f->first.first == id) {
        // The clients are moved out and the entry erased before any stream is closed. Each close
        // runs an onClosed that would otherwise find and erase this same feed while the loop walks
        // the map.
        auto clients = std::move(f->second->clients);
        f = feeds.erase(f);
        for (auto& [key, stream] : clients)
          stream->close();
      } else {
        ++f;
      }
    }
    broadcast("closed", {{"id", id}});
    // With an empty reason this logs: Window "Test Window" closed. With a reason, the reason is
    // appended in parentheses.
    log("Window \"" + caption + "\" closed" + (why.empty() ? "" : " (" + why + ")"));
  }

  // The window object of the owner has gone without closing the window: its process ended.
  void ownerGone(int id) {
    // Checked so nothing is removed or logged for a window that has already gone.
    if (windows.count(id)) remove(id, "its program has ended");
  }

  // Validates everything before queueing. An unknown or non-numeric id gets 404; a bad body or
  // field gets 400; an open box or picker of the window gets 409; a full queue gets 429. On
  // success the event is queued, a drain is started if none is running, and 202 returns before the
  // form has handled the event.
  void postEvent(const WebRequest& request, const PathParams& params, const Caller&, Reply reply) {
    const auto id = idParam(params, "id");
    auto it = id ? windows.find(*id) : windows.end();
    if (it == windows.end()) return reply(WebResponse::error(404, "No such window"));
    const auto body = parseObject(request.body);
    if (!body) return reply(WebResponse::error(400, "The body is a JSON object"));
    const auto typeAt = body->find("type");
    const std::string type =
        typeAt != body->end() && typeAt->is_string() ? typeAt->get<std::string>() : std::string();
    if (std::find(std::begin(kEventTypes), std::end(kEventTypes), type) == std::end(kEventTypes))
      return reply(WebResponse::error(400,
                                      "type is one of click, change, select, check, "
                                      "lostfocus, page, cell, close"));
    // An absent or null text field counts as empty; a value that is not a string is invalid.
    const auto text = [&](const char* key) -> std::optional<std::string> {
      auto at = body->find(key);
      if (at == body->end() || at->is_null()) return std::string();
      if (!at->is_string()) return std::nullopt;
      return at->get<std::string>();
    };
    // An absent or null number takes the fallback. A non-integer, or a value outside [low, high],
    // is invalid, so index -2 or "0" is refused.
    const auto whole = [&](const char* key, int32_t fallback, int32_t low,
                           int32_t high) -> std::optional<int32_t> {
      auto at = body->find(key);
      if (at == body->end() || at->is_null()) return fallback;
      if (!at->is_number_integer()) return std::nullopt;
      const auto n = at->get<int64_t>();
      if (n < low || n > high) return std::nullopt;
      return static_cast<int32_t>(n);
    };
    const auto control = text("control");
    // Uses the same -1 default as sameControl uses for a control without an index.
    const auto index = whole("index", -1, -1, 32767);
    const auto col = whole("col", 0, 0, 32767);
    if (!control || control->size() > kMaxName || !index || !col)
      return reply(WebResponse::error(400, "control is a name, index and col whole numbers"));
    // Only a close event may leave the control unnamed.
    if (type != "close" && control->empty())
      return reply(WebResponse::error(400, "Name the control"));
    Variant value;
    if (type == "change") {
      const auto t = text("value");
      if (!t || t->size() > kMaxText) return reply(WebResponse::error(400, "value is a text"));
      value = *t;
    } else {
      const auto n = whole("value", 0, -1, 1000000);
      if (!n) return reply(WebResponse::error(400, "value is a whole number"));
      value = *n;
    }
    // A box or picker of the window keeps it from taking events, as a modal box does.
    for (const auto& [qid, q] : questions)
      if (q->window == *id)
        return reply(WebResponse::error(409, "Answer the window's message box first"));
    // Checked after the 409 test. Once 256 events are waiting, each further one gets 429 until the
    // drain takes some.
    if (it->second.queue.size() >= kMaxQueued)
      return reply(WebResponse::error(429, "Too many events are waiting for the window"));
    // The form's Event method receives type, control, index, value and col, in that order.
    it->second.queue.push_back({type, *control, *index, value, *col});
    dispatch(*id);
    reply(WebResponse::json(202, jsonText(json{{"queued", it->second.queue.size()}})));
  }

  // Passes the window's queued events to its form, one at a time.
  void dispatch(int id) {
    auto it = windows.find(id);
    // Allows at most one drain per window.
    if (it == windows.end() || it->second.dispatching) return;
    it->second.dispatching = true;
    // The fiber holds a strong State. Each turn looks the window up again, because the call into
    // the form can run the loop, during which the window may be removed or more events may arrive.
    services.onFiber([self = shared_from_this(), id] {
      for (;;) {
        auto w = self->windows.find(id);
        if (w == self->windows.end()) return;
        // After stop, queued events stay undelivered; dispatching is cleared either way.
        if (w->second.queue.empty() || self->stopped) {
          w->second.dispatching = false;
          return;
        }
        // Popped before the call, so an event posted during the call queues behind it.
        Args args = std::move(w->second.queue.front());
        w->second.queue.pop_front();
        // This copy of the reference keeps the form alive for the call even if the window entry is
        // erased.
        ObjectRef form = w->second.form;
        ++self->figures.eventsPassed;
        try {
          callMethod(form, "Event", args);
        } catch (const AutomationError& e) {
          // An unreachable form means its process has ended: the window is removed and the drain
          // stops.
          if (e.number() == kErrServerUnavailable) {
            self->remove(id, "its program has ended");
            return;
          }
          // Any other failure, such as a control the form lacks, is logged, and the next event is
          // still passed.
          self->log("An event of the window \"" + self->captionOf(id) + "\" failed: error " +
                    std::to_string(e.number()) + " " + e.description());
        }
      }
    });
  }

  // --- Message boxes and folder pickers.

  // Waits on the fiber for the question's answer, serving the loop. Gives false when no browser
  // watched for the whole bound, or the host stops.
  bool awaitAnswer(const Question& q) {
    // The bound runs only while no one watches. The timer stops as soon as a watcher appears and
    // restarts in full when the last watcher leaves. With a 10 s bound and nobody watching from
    // t=0, the wait gives false at t=10 s.
    bool timedOut = false;
    broker::Timer timer;
    auto& loop = services.eventLoop();
    while (!q.answer) {
      if (stopped || services.stopping()) return false;
      const bool watched = !watchers.empty();
      if (watched) {
        timer.stop();
      } else if (!timer.active()) {
        if (timedOut) return false;
        timer.start(bounds.unwatchedAnswer, [&timedOut] { timedOut = true; });
      }
      // Serves the loop until an answer, the timeout, a stop, or a change in whether anyone
      // watches. That last case sends control back to the top, which stops or starts the timer.
      // The one-hour limit only ends this runUntil; the outer loop then checks again.
      loop.runUntil(
          [&] {
            return q.answer || timedOut || stopped || services.stopping() ||
                   watched != !watchers.empty();
          },
          std::chrono::hours(1));
      if (timedOut && !q.answer) return false;
    }
    return true;
  }

  // Registers the question under a fresh id from the shared counter and announces it to the
  // watchers.
  std::shared_ptr<Question> ask(Question::Kind kind, int window, std::string text,
                                std::string title, std::vector<std::string> buttons) {
    auto q = std::make_shared<Question>();
    q->kind = kind;
    q->id = ++nextId;
    q->window = window;
    q->text = std::move(text);
    q->title = std::move(title);
    q->buttons = std::move(buttons);
    questions[q->id] = q;
    broadcast(kind == Question::Kind::MsgBox ? "msgbox" : "picker", q->toJson());
    return q;
  }

  // Only the first settle broadcasts the close. The answering handler and the returning waiter
  // both call settle, and whichever comes second finds no entry.
  void settle(const Question& q) {
    if (questions.erase(q.id))
      broadcast(q.kind == Question::Kind::MsgBox ? "msgbox-closed" : "picker-closed",
                {{"id", q.id}});
  }

  // Blocks only its caller, because the wait keeps serving the event loop and browser requests are
  // still handled. Without an answer in time it returns the first button, for example "Yes" for
  // "Yes,No".
  std::string msgBox(int window, const std::string& text, const std::string& buttonList,
                     const std::string& title) {
    auto q = ask(Question::Kind::MsgBox, window, text, title, splitButtons(buttonList));
    log("Message box" + (title.empty() ? std::string() : " \"" + title + "\"") + ": " + text);
    if (!awaitAnswer(*q)) {
      q->answer = q->buttons.front();
      log("Message box \"" + text + "\" answered " + *q->answer +
          (stopped || services.stopping() ? ": the host is stopping" : ": no one is watching"));
    }
    settle(*q);
    return *q->answer;
  }

  // An unanswered picker returns an empty string, the same result as a cancel.
  std::string browseForFolder(int window, const std::string& title) {
    auto q = ask(Question::Kind::Picker, window, title, captionOf(window), {});
    if (!awaitAnswer(*q)) {
      q->answer = "";
      log("Folder picker \"" + title + "\" cancelled: no one is watching");
    }
    settle(*q);
    return *q->answer;
  }

  // A missing or malformed body counts as the answer "", which matches no button and gets 400. An
  // id that belongs to a picker gets 404.
  void answerBox(const WebRequest& request, const PathParams& params, const Caller&, Reply reply) {
    const auto id = idParam(params, "id");
    auto it = id ? questions.find(*id) : questions.end();
    if (it == questions.end() || it->second->kind != Question::Kind::MsgBox)
      return reply(WebResponse::error(404, "No such message box"));
    const auto body = parseObject(request.body);
    const std::string answer = body ? body->value("answer", "") : std::string();
    auto& q = *it->second;
    if (std::find(q.buttons.begin(), q.buttons.end(), answer) == q.buttons.end())
      return reply(WebResponse::error(400, "The answers are the box's buttons"));
    q.answer = answer;
    settle(q);
    // The waiting fiber sees the answer at its next check, which this wake triggers.
    wake();
    reply(WebResponse::json(200, jsonText(json{{"answer", answer}})));
  }

  // A cancel wins over any path. Otherwise folderUnderRoot resolves the path against the home, and
  // the resolved folder becomes the answer, so "html/Capture" comes back in full form.
  void answerPicker(const WebRequest& request, const PathParams& params, const Caller&,
                    Reply reply) {
    const auto id = idParam(params, "id");
    auto it = id ? questions.find(*id) : questions.end();
    if (it == questions.end() || it->second->kind != Question::Kind::Picker)
      return reply(WebResponse::error(404, "No such folder picker"));
    const auto body = parseObject(request.body);
    if (!body) return reply(WebResponse::error(400, "The body is a JSON object"));
    auto& q = *it->second;
    if (body->value("cancel", false)) {
      q.answer = "";
    } else {
      auto path = body->find("path");
      if (path == body->end() || !path->is_string())
        return reply(WebResponse::error(400, "Name the folder: {\"path\": ...}"));
      // The home's folders only: the capture server writes where this says.
      const auto folder = folderUnderRoot(home, path->get<std::string>());
      if (!folder) return reply(WebResponse::error(400, "Choose a folder of the home"));
      q.answer = folder->string();
    }
    settle(q);
    wake();
    reply(WebResponse::json(200, jsonText(json{{"path", *q.answer}})));
  }

  // Lists the subfolders of a folder under the home, sorted, with the path given relative to the
  // home. Names starting with a dot, entries that are not folders, and links that lead outside the
  // home are left out. If the folder cannot be read, the listing ends there.
  void listFolders(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const std::string relative = request.param("path");
    const auto folder = folderUnderRoot(home, relative);
    if (!folder) return reply(WebResponse::error(404, "No such folder of the home"));
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
      const std::string name = entry.path().filename().string();
      std::error_code typeError;
      if (name.empty() || name[0] == '.' || !entry.is_directory(typeError) || typeError) continue;
      // A link that leads out of the home is no folder of it.
      if (!folderUnderRoot(home, (relative.empty() ? "" : relative + "/") + name)) continue;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const auto canonicalHome = std::filesystem::canonical(home, ec);
    // A path of "." is shown as "", so the home is named the same way the request names it.
    const std::string shown = folder->lexically_relative(canonicalHome).string();
    reply(WebResponse::json(200, jsonText(json{{"path", shown == "." ? "" : shown},
                                               {"full", folder->string()},
                                               {"folders", names}})));
  }

  // --- Help pages: the home's help/ folder, else the copy that comes with the front end.

  std::optional<std::filesystem::path> helpFile(const std::string& page) const {
    // A page in the home's help folder takes precedence over the front end's copy.
    if (auto file = fileUnderRoot(home / "help", page)) return file;
    return fileUnderRoot(webRoot / "help", page);
  }

  // Announces the page only if a file for it exists. The url percent-encodes every byte except
  // letters, digits, '.', '-' and '_', so "My Page.html" becomes /api/help/My%20Page.html.
  void showHelp(int window, const std::string& page) {
    if (!helpFile(page)) {
      log("No help page \"" + page + "\" in the home's help folder");
      return;
    }
    static const char* kHex = "0123456789ABCDEF";
    std::string url = "/api/help/";
    for (unsigned char c : page) {
      if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
        url += static_cast<char>(c);
      } else {
        url += '%';
        url += kHex[c >> 4];
        url += kHex[c & 15];
      }
    }
    broadcast("help", {{"window", window}, {"page", page}, {"url", url}});
  }

  void helpPage(const WebRequest&, const PathParams& params, const Caller&, Reply reply) {
    // The page name is resolved under the two help folders only, so a name that reaches outside
    // them, such as "../config", finds no file and gets 404.
    const auto file = helpFile(params.at("page"));
    if (!file) return reply(WebResponse::error(404, "No such help page"));
    WebResponse r;
    r.contentType = contentTypeOf(*file);
    r.file = file->string();
    reply(std::move(r));
  }

  // --- Video controls as MJPEG.

  void video(const WebRequest&, const PathParams& params, const Caller&, Reply reply) {
    // Only a control that the window's state lists with kind "video" can stream; anything else,
    // including an unknown window, gets 404.
    const auto id = idParam(params, "id");
    auto it = id ? windows.find(*id) : windows.end();
    const std::string control = params.at("control");
    const bool isVideo = it != windows.end() && [&] {
      for (const auto& c : it->second.state["controls"])
        if (c.value("name", "") == control && c.value("kind", "") == "video") return true;
      return false;
    }();
    if (!isVideo) return reply(WebResponse::error(404, "No such video control"));
    auto stream = std::make_shared<EventStream>();
    const auto key = std::make_pair(*id, control);
    // All streams of one control share one feed and one pull chain.
    auto& feed = feeds[key];
    if (!feed) feed = std::make_unique<Feed>();
    feed->clients[stream.get()] = stream;
    // A new stream gets the newest picture at once instead of waiting a frame interval.
    if (!feed->last.empty()) stream->write(part(feed->last));
    std::weak_ptr<State> weak = weak_from_this();
    EventStream* raw = stream.get();
    // When the last stream closes, the feed is erased; the pull chain then finds it gone and ends.
    stream->onClosed([weak, key, raw] {
      auto s = weak.lock();
      if (!s) return;
      auto f = s->feeds.find(key);
      if (f == s->feeds.end()) return;
      f->second->clients.erase(raw);
      if (f->second->clients.empty()) s->feeds.erase(f);
    });
    if (!feed->pulling) {
      feed->pulling = true;
      // The first pull runs on a fiber because VideoFrame is a call into the form's process.
      services.onFiber([self = shared_from_this(), key] { self->pull(key); });
    }
    WebResponse r;
    r.stream = stream;
    r.streamType = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
    reply(std::move(r));
  }

  // Builds one multipart part. For "JPEG1": --snapwatchframe, the image/jpeg type, Content-Length:
  // 5, a blank line, the five bytes, then CRLF.
  static std::string part(const std::string& jpeg) {
    return std::string("--") + kBoundary +
           "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
           "\r\n\r\n" + jpeg + "\r\n";
  }

  // Takes the control's newest picture to every stream that has taken the one before, then
  // looks again after the frame interval; ends when no stream is left.
  void pull(const std::pair<int, std::string>& key) {
    auto f = feeds.find(key);
    auto w = windows.find(key.first);
    if (f == feeds.end()) return;
    // A removed window, a stop, or no clients clears pulling, so a later stream can start a new
    // chain.
    if (w == windows.end() || stopped || f->second->clients.empty()) {
      f->second->pulling = false;
      return;
    }
    ObjectRef form = w->second.form;
    std::vector<std::string> frame;
    try {
      // The reply is expected as two texts: the new sequence and the JPEG bytes. A reply of any
      // other shape, or a failure other than an unreachable form, leaves the feed as it was, and
      // the chain continues.
      frame = callMethod(form, "VideoFrame", {key.second, static_cast<double>(f->second->sequence)})
                  .toTextArray();
    } catch (const AutomationError& e) {
      if (e.number() == kErrServerUnavailable) {
        remove(key.first, "its program has ended");
        return;
      }
    }
    f = feeds.find(key);  // the streams may have ended meanwhile
    if (f == feeds.end()) return;
    Feed& feed = *f->second;
    if (frame.size() == 2) {
      ++figures.framesPulled;
      // strtoull gives 0 for a sequence that is not numeric.
      feed.sequence = std::strtoull(frame[0].c_str(), nullptr, 10);
      feed.last = std::move(frame[1]);
      const std::string bytes = part(feed.last);
      // A stream still sending the picture before skips this one.
      for (auto& [raw, stream] : feed.clients)
        if (stream->idle()) stream->write(bytes);
    }
    std::weak_ptr<State> weak = weak_from_this();
    // The interval is counted from the end of this pull, so pictures are at least frameInterval
    // apart. The weak pointer ends the chain if the desk has gone by the time the timer fires.
    feed.timer.start(bounds.frameInterval, [weak, key] {
      if (auto s = weak.lock()) s->pull(key);
    });
  }

  void stop() {
    // Each map is moved out before its streams are closed, because each close runs an onClosed
    // that erases from that same map. The wake lets every waiting box or picker see stopped and
    // take its default.
    stopped = true;
    wake();
    pingTimer.stop();
    auto open = std::move(watchers);
    watchers.clear();
    for (auto& [key, stream] : open)
      stream->close();
    auto running = std::move(feeds);
    feeds.clear();
    for (auto& [key, feed] : running)
      for (auto& [raw, stream] : feed->clients)
        stream->close();
  }
};

namespace {

// The host's object for one shown window: the owner reports to it and raises its boxes
// through it. The owner alone holds it; when it goes without Closed, the owner's process has
// ended.
class WindowObject final : public AutomationObject<WindowObject> {
 public:
  WindowObject(std::weak_ptr<WindowDesk::State> desk, int id) : desk_(std::move(desk)), id_(id) {}
  ~WindowObject() override {
    auto desk = desk_.lock();
    // Nothing is left to do if the form already closed the window or the desk is gone.
    if (!desk || closed_) return;
    // Released by the broker, perhaps inside its own bookkeeping: the window goes at the next
    // turn of the loop.
    const int id = id_;
    std::weak_ptr<WindowDesk::State> weak = desk;
    if (broker::EventLoop::exists()) {
      broker::EventLoop::current().post([weak, id] {
        if (auto d = weak.lock()) d->ownerGone(id);
      });
    } else {
      desk->ownerGone(id);
    }
  }

  // The methods the owning process calls. Each reaches State through desk(), which raises
  // server-unavailable once the desk has been destroyed.
  static const MemberTable<WindowObject>& members() {
    using W = WindowObject;
    static const MemberTable<W> table{
        method<W>("Changed",
                  [](W& w, Args& a) {
                    w.desk().changed(w.id_, argument<std::string>(a, 0));
                    return Variant();
                  }),
        method<W>("Closed",
                  [](W& w, Args&) {
                    // Set first, so the destructor that runs after the owner's release does not
                    // remove the window a second time.
                    w.closed_ = true;
                    w.desk().remove(w.id_, "");
                    return Variant();
                  }),
        method<W>("MsgBox",
                  [](W& w, Args& a) {
                    // Keeps this object alive while the box waits, so an owner releasing it
                    // meanwhile does not destroy it in the middle of the call.
                    auto keep = w.shared_from_this();
                    // The buttons default to "OK" and the title to empty.
                    return Variant(w.desk().msgBox(w.id_, argument<std::string>(a, 0),
                                                   optionalArgument<std::string>(a, 1, "OK"),
                                                   optionalArgument<std::string>(a, 2, "")));
                  }),
        method<W>("BrowseForFolder",
                  [](W& w, Args& a) {
                    auto keep = w.shared_from_this();
                    return Variant(
                        w.desk().browseForFolder(w.id_, optionalArgument<std::string>(a, 0, "")));
                  }),
        method<W>("ShowHelp",
                  [](W& w, Args& a) {
                    w.desk().showHelp(w.id_, argument<std::string>(a, 0));
                    return Variant();
                  }),
    };
    return table;
  }

 private:
  WindowDesk::State& desk() {
    auto d = desk_.lock();
    if (!d) raiseError(kErrServerUnavailable);
    return *d;
  }

  std::weak_ptr<WindowDesk::State> desk_;
  int id_;
  bool closed_ = false;
};

}  // namespace

// Rejects a description that lacks a string caption or a controls array. After stop it shows
// nothing and returns null. Otherwise the window is marked visible, announced, logged, and tied to
// the returned WindowObject.
ObjectRef WindowDesk::State::show(const ObjectRef& form, const std::string& description) {
  if (stopped) return nullptr;
  auto state = json::parse(description, nullptr, false);
  if (state.is_discarded() || !state.is_object() || !state.contains("caption") ||
      !state["caption"].is_string() || !state.contains("controls") || !state["controls"].is_array())
    raiseError(kErrInvalidCall, "The window's description is not one");
  const int id = ++nextId;
  state["visible"] = true;
  windows[id] = Window{id, form, state, {}, false};
  broadcast("window", {{"id", id}, {"state", state}});
  log("Window \"" + state.value("caption", "") + "\" opened");
  return std::make_shared<WindowObject>(weak_from_this(), id);
}

WindowDesk::WindowDesk(HostServices& services, WebRouter& router, std::filesystem::path home,
                       std::filesystem::path webRoot, DeskBounds bounds)
    : state_(std::make_shared<State>(services, std::move(home), std::move(webRoot), bounds)) {
  State* s = state_.get();
  // Turns a State member function into a route handler bound to this desk's State.
  const auto bind = [s](auto method) {
    return [s, method](const WebRequest& r, const PathParams& p, const Caller& c, Reply reply) {
      (s->*method)(r, p, c, std::move(reply));
    };
  };
  // Every route requires a signed-in caller.
  router.add("GET", "/api/windows", Access::SignedIn,
             [s](const WebRequest&, const PathParams&, const Caller&, Reply reply) {
               reply(WebResponse::json(200, jsonText(s->deskJson())));
             });
  router.add("GET", "/api/windows/events", Access::SignedIn, bind(&State::watch));
  router.add("POST", "/api/windows/{id}/events", Access::SignedIn, bind(&State::postEvent));
  router.add("GET", "/api/windows/{id}/video/{control}", Access::SignedIn, bind(&State::video));
  router.add("POST", "/api/msgboxes/{id}", Access::SignedIn, bind(&State::answerBox));
  router.add("GET", "/api/folders", Access::SignedIn, bind(&State::listFolders));
  router.add("POST", "/api/pickers/{id}", Access::SignedIn, bind(&State::answerPicker));
  router.add("GET", "/api/help/{page}", Access::SignedIn, bind(&State::helpPage));
}

WindowDesk::~WindowDesk() {
  // Ends the streams and the waits; State itself lives on while any fiber still holds it.
  state_->stop();
}

ObjectRef WindowDesk::ShowWindow(const ObjectRef& form, const std::string& description) {
  return state_->show(form, description);
}

std::string WindowDesk::MsgBox(const std::string& text, const std::string& buttons,
                               const std::string& title) {
  // This copy of the pointer keeps State alive across the wait. Window 0 marks a box that belongs
  // to no window, so it blocks no window's events.
  auto keep = state_;
  return keep->msgBox(0, text, buttons, title);
}

void WindowDesk::closeStreams() {
  // The same stop the destructor runs; a second call finds nothing left to close.
  state_->stop();
}

const DeskFigures& WindowDesk::figures() const {
  return state_->figures;
}

}  // namespace sw::web
