/*
 * Serves the camera list and live JPEG streams from one shared State. Route lambdas, timers and
 * fibers reach that State only through weak pointers. Opening a stream registers a Viewer under
 * its EventStream, sends it the cached newest frames and arms the pull timer. The timer marks a
 * pull as under way and hands pull() to a fiber. pull() makes one bounded call for the newer
 * frames of every watched camera, passes each frame to the viewers that want it, caches it and
 * arms the timer again. closeStreams sets stopped, which refuses new streams and ends the pulling.
 */
#include "platform/host/web/live_view.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera_service/service_link.h"
#include "common/automation_error.h"
#include "common/variant.h"
#include "platform/broker/bounded_call.h"
#include "platform/broker/event_loop.h"
#include "platform/capture/always_on_cameras.h"
#include "platform/host/host_object.h"
#include "platform/host/web/pictures.h"
#include "platform/host/web/recent_pictures.h"

namespace sw::web {
namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

// Used both in each stream's content type and in every part's delimiter line.
constexpr const char* kBoundary = "snapwatchframe";
constexpr const char* kService = "the camera service";
// The pictures a camera's own view lists; the dashboard shows the last set.
constexpr size_t kNewestListed = 1;
// A viewer takes a frame a little early rather than skip to the next one: the camera's frames
// come with some jitter around its own interval.
constexpr double kDueSlack = 0.8;

// A camera's frame as the service gave it.
struct LiveFrame {
  // This text is sent back to the service as the next pull's "after" and is written out as
  // X-Frame-Time.
  std::string time;  // µs of the monotonic clock, as text
  Steady::time_point arrived;
  std::shared_ptr<const std::string> jpeg;
};

struct Viewer {
  std::shared_ptr<EventStream> stream;
  std::optional<std::string> camera;  // one camera; none: every always-on camera (the grid)
  std::chrono::milliseconds interval{200};
  // Holds the arrival times of frames that were actually written. A skipped frame leaves its entry
  // alone, so the next frame is due at once.
  std::map<std::string, Steady::time_point> sent;  // by camera: the last frame's time
};

// Only grid parts (named) carry X-Camera and X-Frame-Time, because one connection there mixes
// several cameras. The CRLF after the body comes before the next delimiter.
std::string part(const std::string& camera, const LiveFrame& frame, bool named) {
  std::string head =
      std::string("--") + kBoundary +
      "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(frame.jpeg->size()) +
      "\r\n";
  if (named)
    head += "X-Camera: " + percentEncode(camera) + "\r\nX-Frame-Time: " + frame.time + "\r\n";
  return head + "\r\n" + *frame.jpeg + "\r\n";
}

json pictureJson(const PictureCamera& camera, const PictureFile& p) {
  const std::string query =
      "camera=" + percentEncode(camera.camera) + "&file=" + percentEncode(p.name);
  return json{{"file", p.name},
              {"taken", p.taken},
              {"image", "/api/pictures/image?" + query},
              {"thumb", "/api/pictures/thumb?" + query}};
}

}  // namespace

// Always owned by a shared_ptr (made in LiveView's constructor), so shared_from_this is valid in
// every handler.
struct LiveView::State : std::enable_shared_from_this<State> {
  State(HostServices& services, std::filesystem::path home, LiveBounds bounds)
      : services(services), home(std::move(home)), bounds(bounds), library(this->home) {}

  HostServices& services;
  std::filesystem::path home;
  LiveBounds bounds;
  PictureLibrary library;
  LiveFigures figures;
  // Keyed by the raw stream pointer, which is all the onClosed callback holds when it erases its
  // viewer.
  std::map<EventStream*, Viewer> viewers;
  // Each cached frame's time becomes that camera's "after" in the next pull.
  std::map<std::string, LiveFrame> newest;  // by camera, as the service names it
  broker::Timer pullTimer;
  // True from the moment the timer fires until pull() returns. While it is set, schedule does
  // nothing, so at most one pull runs at a time.
  bool pulling = false;
  bool stopped = false;

  HostObject& host() { return services.hostObject(); }

  // An empty value gives the default. At most two digits keeps stoi clear of overflow, and the
  // range check then refuses "0" or "11". Text such as "abc" gives none, which the routes answer
  // with 400.
  std::optional<int> fpsOf(const WebRequest& request) const {
    const std::string text = request.param("fps");
    if (text.empty()) return bounds.defaultFps;
    if (text.size() > 2 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
    const int fps = std::stoi(text);
    if (fps < 1 || fps > bounds.maxFps) return std::nullopt;
    return fps;
  }

  // --- The cameras and their pictures.

  void cameras(const WebRequest&, const PathParams&, const Caller&, Reply reply) {
    std::weak_ptr<State> weak = shared_from_this();
    // Runs on a fiber because cameraService and the bounded call are allowed only there.
    services.onFiber([weak, reply] {
      auto s = weak.lock();
      if (!s) return reply(WebResponse::error(503, "The host is stopping"));
      try {
        reply(WebResponse::json(200, s->camerasJson().dump()));
      } catch (...) {
        reply(WebResponse::error(500, currentError().description()));
      }
    });
  }

  json camerasJson() {
    // The always-on list is read afresh for every request.
    const capture::AlwaysOnCameras always(home);
    std::vector<std::string> names;
    for (const auto& c : always.cameras())
      names.push_back(c.camera);
    // The states of the always-on cameras, in one bounded visit to the service.
    std::map<std::string, std::vector<std::string>> states;
    ObjectRef service = services.cameraService();
    if (service && !names.empty()) {
      try {
        // All cameras are asked in one bounded call. If the bound passes, the catch below treats
        // the service as absent, so every always-on camera shows "service not running".
        states = broker::callWithin<std::map<std::string, std::vector<std::string>>>(
            [service, names] {
              std::map<std::string, std::vector<std::string>> out;
              for (const auto& name : names) {
                try {
                  // The key is lowercased here and at the lookup, so spellings that differ only in
                  // case still match.
                  out[toLowerAscii(name)] =
                      callMethod(service, "CameraState", {name}).toTextArray();
                } catch (const AutomationError&) {
                  // Not held by the service (its file said otherwise a moment ago).
                }
              }
              return out;
            },
            bounds.serviceBound, kService);
      } catch (const AutomationError&) {
        service.reset();  // as good as not running
      }
    }
    json list = json::array();
    for (const auto& camera : library.cameras(host().devices())) {
      const bool alwaysOn = always.find(camera.camera) != nullptr;
      json entry{{"camera", camera.camera}, {"alwaysOn", alwaysOn}};
      if (alwaysOn) {
        const auto state = states.find(toLowerAscii(camera.camera));
        // Needs at least five fields: the first is the state and the fifth the reason. A camera
        // that gave a shorter answer, or none, falls through to "unknown".
        if (state != states.end() && state->second.size() >= 5) {
          entry["state"] = state->second[0];
          entry["why"] = state->second[4];
        } else {
          entry["state"] = service ? "unknown" : "service not running";
          entry["why"] = "";
        }
        entry["live"] = "/api/cameras/live?camera=" + percentEncode(camera.camera);
      }
      const RecentPictures recent = recentPictures(library, camera, kNewestListed);
      entry["newest"] =
          recent.newest.empty() ? json(nullptr) : pictureJson(camera, recent.newest[0]);
      json set = json::array();
      for (const auto& p : recent.lastSet)
        set.push_back(pictureJson(camera, p));
      entry["lastSet"] = set;
      list.push_back(entry);
    }
    return json{{"cameras", list}, {"service", service ? "running" : "not running"}};
  }

  // --- Live streams.

  void live(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto fps = fpsOf(request);
    if (!fps)
      return reply(WebResponse::error(
          400, "fps is a whole number from 1 to " + std::to_string(bounds.maxFps)));
    const std::string name = request.param("camera");
    const capture::AlwaysOnCameras always(home);
    const capture::AlwaysOnCamera* camera = always.find(name);
    if (!camera) return reply(WebResponse::error(404, "No always-on camera is named " + name));
    // The viewer is kept under the configured spelling, camera->camera, not the spelling in the
    // query.
    open(camera->camera, *fps, std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
         reply);
  }

  void grid(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto fps = fpsOf(request);
    if (!fps)
      return reply(WebResponse::error(
          400, "fps is a whole number from 1 to " + std::to_string(bounds.maxFps)));
    open(std::nullopt, *fps, std::string("multipart/mixed; boundary=") + kBoundary, reply);
  }

  void open(std::optional<std::string> camera, int fps, const std::string& type, Reply& reply) {
    // The checks run in order: stopping, then the cap. A refusal at the cap is counted, but a
    // refusal while stopping is not.
    if (stopped) return reply(WebResponse::error(503, "The host is stopping"));
    if (viewers.size() >= bounds.maxViewers) {
      ++figures.refused;
      return reply(WebResponse::error(503, "Too many live pictures are being watched"));
    }
    auto stream = std::make_shared<EventStream>();
    Viewer viewer;
    viewer.stream = stream;
    viewer.camera = camera;
    // Integer division: 3 fps gives 333 ms and 10 fps gives 100 ms.
    viewer.interval = std::chrono::milliseconds(1000 / fps);
    EventStream* raw = stream.get();
    // Stored in the map before anything is sent; std::map references stay valid, so kept can be
    // used safely below.
    auto& kept = viewers[raw] = std::move(viewer);
    // The newest frame known goes out at once: the page has a picture before the next pull.
    for (const auto& [name, frame] : newest)
      if (wants(kept, name)) send(kept, name, frame);
    std::weak_ptr<State> weak = shared_from_this();
    // Holds a weak pointer, so a stream that outlives the State does nothing when it closes.
    stream->onClosed([weak, raw] {
      if (auto s = weak.lock()) s->viewers.erase(raw);
    });
    // A zero delay pulls at the loop's next turn. If a pull is already pending or running, this
    // does nothing.
    schedule(std::chrono::milliseconds(0));
    WebResponse r;
    r.stream = stream;
    r.streamType = type;
    reply(std::move(r));
  }

  // A grid viewer wants every camera. A single-camera viewer matches the service's name ignoring
  // case.
  static bool wants(const Viewer& viewer, const std::string& camera) {
    return !viewer.camera || equalsIgnoreCase(*viewer.camera, camera);
  }

  void send(Viewer& viewer, const std::string& camera, const LiveFrame& frame) {
    const auto last = viewer.sent.find(camera);
    // Due-ness is judged by the frames' own arrival times, not by the clock at the moment of
    // sending.
    if (last != viewer.sent.end() && frame.arrived - last->second < viewer.interval * kDueSlack)
      return;
    // A client that has not taken the frames before skips this one.
    const bool named = !viewer.camera;
    // A single-camera stream needs everything before it taken. A grid stream may leave up to
    // maxBacklog bytes untaken, since several cameras share its connection.
    if (named ? viewer.stream->pendingBytes() > bounds.maxBacklog : !viewer.stream->idle()) return;
    viewer.stream->write(part(camera, frame, named));
    viewer.sent[camera] = frame.arrived;
    ++figures.framesSent;
  }

  std::chrono::milliseconds pace() const {
    // The result is the shortest viewer interval, capped at idlePull; viewers at 5 and 10 fps give
    // 100 ms.
    std::chrono::milliseconds shortest = bounds.idlePull;
    for (const auto& [raw, v] : viewers)
      shortest = std::min(shortest, v.interval);
    return shortest;
  }

  void schedule(std::chrono::milliseconds delay) {
    if (stopped || pulling || pullTimer.active() || viewers.empty()) return;
    std::weak_ptr<State> weak = shared_from_this();
    pullTimer.start(delay, [weak] {
      auto s = weak.lock();
      if (!s) return;
      // Counted as the host's own work: its stop waits for a pull under way.
      s->pulling = true;
      s->services.onFiber([weak] {
        if (auto s = weak.lock()) s->pull();
      });
    });
  }

  // One call for the newest frames of every camera watched; each viewer gets what is due.
  void pull() {
    if (stopped || viewers.empty()) {
      // pulling must be cleared on every way out, or schedule would never arm the timer again.
      pulling = false;
      return;
    }
    std::set<std::string> wanted;
    bool everyCamera = false;
    for (const auto& [raw, v] : viewers) {
      if (v.camera)
        wanted.insert(*v.camera);
      else
        everyCamera = true;
    }
    if (everyCamera) {
      const capture::AlwaysOnCameras always(home);
      for (const auto& c : always.cameras())
        wanted.insert(c.camera);
    }
    // afters runs parallel to names. An empty string, for a camera with nothing cached, asks for
    // whatever frame is newest.
    std::vector<std::string> names(wanted.begin(), wanted.end()), afters;
    for (const auto& name : names) {
      const auto seen = newest.find(name);
      afters.push_back(seen == newest.end() ? std::string() : seen->second.time);
    }
    std::vector<std::string> frames;
    bool reached = false;
    // With no service, or a failed call, reached stays false and the next pull waits the idle
    // pace.
    if (ObjectRef service = services.cameraService()) {
      try {
        frames = broker::callWithin<std::vector<std::string>>(
            [service, names, afters] {
              return callMethod(service, "NewestFrames", {names, afters}).toTextArray();
            },
            bounds.serviceBound, kService);
        reached = true;
        ++figures.pulls;
      } catch (const AutomationError&) {
      }
    }
    pulling = false;
    // The stop may have come during the call; if so, no frame is passed on.
    if (stopped) return;
    // [camera, time, width, height, jpeg] for each camera with a newer frame.
    for (size_t i = 0; i + 5 <= frames.size(); i += 5) {
      const auto arrived = cameras::parseMicroseconds(frames[i + 1]);
      // A frame whose time cannot be parsed is dropped and not cached, so the "after" stays as it
      // was.
      if (!arrived) continue;
      LiveFrame frame{frames[i + 1], *arrived,
                      std::make_shared<const std::string>(std::move(frames[i + 4]))};
      const std::string& camera = frames[i];
      for (auto& [raw, viewer] : viewers)
        if (wants(viewer, camera)) send(viewer, camera, frame);
      // The cache is updated after the fan-out, so this frame's time becomes the camera's next
      // "after".
      newest[camera] = std::move(frame);
    }
    // With no viewers left, schedule arms nothing and the pulling stops until a stream opens.
    schedule(reached ? pace() : bounds.idlePull);
  }

  void closeStreams() {
    // Set first so that callbacks run by the closes below cannot schedule another pull.
    stopped = true;
    pullTimer.stop();
    // Closing one removes it from the map.
    std::vector<std::shared_ptr<EventStream>> open;
    for (const auto& [raw, v] : viewers)
      open.push_back(v.stream);
    for (const auto& s : open)
      s->close();
    viewers.clear();
  }
};

LiveView::LiveView(HostServices& services, WebRouter& router, std::filesystem::path home,
                   LiveBounds bounds)
    : state_(std::make_shared<State>(services, std::move(home), bounds)) {
  // The router keeps these lambdas but only weak pointers to State, so a route called after the
  // LiveView is gone answers 503.
  const auto bind = [weak = std::weak_ptr<State>(state_)](auto method) {
    return [weak, method](const WebRequest& r, const PathParams& p, const Caller& c, Reply reply) {
      auto s = weak.lock();
      if (!s) return reply(WebResponse::error(503, "The host is stopping"));
      ((*s).*method)(r, p, c, std::move(reply));
    };
  };
  router.add("GET", "/api/cameras", Access::SignedIn, bind(&State::cameras));
  router.add("GET", "/api/cameras/live", Access::SignedIn, bind(&State::live));
  router.add("GET", "/api/cameras/grid", Access::SignedIn, bind(&State::grid));
}

LiveView::~LiveView() {
  // Clients see their streams end when the LiveView is destroyed.
  closeStreams();
}

void LiveView::closeStreams() {
  state_->closeStreams();
}

const LiveFigures& LiveView::figures() const {
  return state_->figures;
}

size_t LiveView::viewers() const {
  return state_->viewers.size();
}

}  // namespace sw::web
