/*
 * Serves the web interface's JSON API: addRoutes registers every /api route on the router, each
 * bound to a member of State, which holds the services, guard, picture library and live streams.
 * Handlers answer through a Reply callback, at once or later from a fiber, which is how calls into
 * the plug-in (captures, thumbnails, menus, arbitrary members) run without holding the event loop.
 * A capture snapshots the library before it starts and compares afterwards to find the files the
 * set wrote, and its timings become the figures of the status page. Log and device event streams
 * are kept in a map keyed by stream pointer, pinged on a timer and closed when the WebApi ends.
 */
#include "platform/host/web/web_api.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "common/automation_error.h"
#include "common/json_text.h"
#include "common/profile_file.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_object.h"
#include "platform/host/mqtt/mqtt_settings.h"
#include "platform/host/picture_request.h"
#include "platform/host/web/file_under_root.h"
#include "platform/host/web/log_feed.h"
#include "platform/host/web/pictures.h"
#include "platform/host/web/plugin_call_check.h"
#include "platform/host/web/secrets.h"

namespace sw::web {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The type under which this code writes to the host's log.
constexpr const char* kLogType = "Web";
// The plug-in's settings file, read below from the home's config folder.
constexpr const char* kPluginSettings = "hspi_Snapwatch.ini";
// The picture list's default page size and its largest.
constexpr size_t kDefaultPageSize = 24, kMaxPageSize = 200;
// The most log lines one answer, or one stream's backlog, carries.
constexpr size_t kMaxLogLines = 1000;
// How many capture figures the status page keeps; older ones are dropped.
constexpr size_t kFiguresKept = 20;
// How often open event streams are pinged.
constexpr auto kStreamPing = 15s;
// Device changes within this span go out as one event.
constexpr auto kDeviceCoalesce = 50ms;

// Turns a plug-in result into JSON: Integer and Long become numbers, a Date becomes "yyyy-mm-dd
// hh:nn:ss" text, and an object shows only as {"object": true}, or null when it is Nothing.
json variantToJson(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::Empty:
      return nullptr;
    case Variant::Type::Object:
      return v.isNothing() ? json(nullptr) : json{{"object", true}};
    case Variant::Type::Boolean:
      return *v.getIf<bool>();
    case Variant::Type::Integer:
      return *v.getIf<int16_t>();
    case Variant::Type::Long:
      return *v.getIf<int32_t>();
    case Variant::Type::Double:
      return *v.getIf<double>();
    case Variant::Type::Date:
      return formatDate(*v.getIf<Date>(), "yyyy-mm-dd hh:nn:ss");
    case Variant::Type::String:
      return *v.getIf<std::string>();
    case Variant::Type::StringArray:
      return *v.getIf<std::vector<std::string>>();
  }
  // Reached only for a type value outside the listed ones.
  return nullptr;
}

// JSON arguments of /api/call: null, Booleans, numbers (whole numbers that fit a Long as a
// Long), texts and arrays of texts. Raises 13 for anything else.
Variant jsonToVariant(const json& j) {
  if (j.is_null()) return Variant();
  if (j.is_boolean()) return Variant(j.get<bool>());
  if (j.is_number_integer()) {
    const auto n = j.get<int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return Variant(static_cast<int32_t>(n));
    // Larger whole numbers, e.g. 3000000000, go as a Double.
    return Variant(static_cast<double>(n));
  }
  // Numbers with a fractional part.
  if (j.is_number()) return Variant(j.get<double>());
  if (j.is_string()) return Variant(j.get<std::string>());
  if (j.is_array()) {
    std::vector<std::string> texts;
    for (const auto& item : j) {
      // One item that is not text refuses the whole array.
      if (!item.is_string()) raiseError(kErrTypeMismatch, "An array argument holds texts only");
      texts.push_back(item.get<std::string>());
    }
    return Variant(std::move(texts));
  }
  raiseError(kErrTypeMismatch, "An argument is null, a Boolean, a number, a text or texts");
}

// The body carries the error's description, number and source, so the page can show the plug-in's
// own message.
WebResponse errorOf(int status, const AutomationError& e) {
  return WebResponse::json(
      status,
      jsonText(json{{"error", e.description()}, {"number", e.number()}, {"source", e.source()}}));
}

// An empty body counts as {} so that routes whose fields are all optional accept a POST without
// one; malformed JSON, or JSON that is no object, gives no value, since parse is asked not to
// throw.
std::optional<json> parseBody(const WebRequest& request) {
  if (request.body.empty()) return json::object();
  auto body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

std::string textOf(const json& body, const char* key) {
  auto it = body.find(key);
  // A missing key, or a value that is no string, reads as "", which callers take as not given.
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<size_t> wholeParam(const WebRequest& r, const std::string& name, size_t fallback) {
  const std::string text = r.param(name);
  // An absent parameter gives the fallback; more than nine characters or any non-digit gives no
  // value, so stoul cannot overflow and 999999999 is the largest accepted.
  if (text.empty()) return fallback;
  if (text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  return static_cast<size_t>(std::stoul(text));
}

double millisecondsBetween(Date from, Date to) {
  // The Date serial difference times 86400000, e.g. a difference of 0.5 gives 43200000 ms.
  return (to.serial - from.serial) * 86400000.0;
}

Date modificationTime(const std::filesystem::path& file) {
  struct stat info {};
  // A file that cannot be stat'ed gives the zero Date.
  if (::stat(file.c_str(), &info) != 0) return Date{};
  // The nanosecond modification time is rebuilt as a system_clock time point and handed to the
  // clock's conversion.
  const auto since =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return SystemClock::fromTimePoint(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

std::string safeFileName(std::string name) {
  // Quotes, backslashes and control characters would end or break the quoted filename of
  // Content-Disposition, so each becomes '_'.
  for (char& c : name)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return name;
}

std::string urlEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Byte by byte, so a UTF-8 character becomes several %XX groups; e.g. "Porch Cam" becomes
  // "Porch%20Cam".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// One set of pictures the host asked for, as the status page charts it.
struct SetFigure {
  std::string trigger;  // "motion Outside Porch Motion", "picture Outside Porch Cam"
  std::string at;       // when it was asked for
  // The number of new files the set wrote.
  size_t images = 0;
  double firstImageMs = 0;  // from the request to the first file's time
  double setMs = 0;         // from the request to the set's end as the host saw it
  double waitsMs = 0;       // the configured waits before the first image
};

// Everything the handlers share; WebApi owns it through state_, and callbacks given to the router,
// timers, streams and fibers refer back to it by pointer.
struct WebApi::State {
  State(HostServices& services, WebGuard& guard, WebRouter& router, std::filesystem::path home,
        std::filesystem::path webRoot, const Clock& clock, WebApiBounds bounds)
      : services(services),
        guard(guard),
        router(router),
        home(std::move(home)),
        webRoot(std::move(webRoot)),
        clock(clock),
        bounds(bounds),
        library(this->home) {}

  HostServices& services;
  WebGuard& guard;
  WebRouter& router;
  std::filesystem::path home;
  std::filesystem::path webRoot;
  const Clock& clock;
  WebApiBounds bounds;
  // Built from this->home, the member already initialised from the moved parameter; that member is
  // declared before library, so it is ready.
  PictureLibrary library;
  std::deque<SetFigure> figures;
  // Counts MakeThumb calls that reported a non-zero result.
  size_t thumbnailsMade = 0;
  // Thumbnails being made, and the answers waiting for each.
  std::map<std::filesystem::path, std::vector<Reply>> thumbnailsInFlight;

  // One open event stream and what feeds it: a log subscription, or the devices flag that
  // devicesChanged() looks for.
  struct LiveStream {
    std::shared_ptr<EventStream> stream;
    std::unique_ptr<LogFeed::Subscription> logTail;  // log streams
    bool devices = false;                            // device streams
  };
  // Keyed by raw pointer so a stream's onClosed callback can erase its own entry without holding
  // the stream.
  std::map<EventStream*, LiveStream> streams;
  broker::Timer pingTimer;
  broker::Timer devicesTimer;

  HostObject& host() { return services.hostObject(); }
  void log(const std::string& message) { host().writelog(kLogType, message); }

  std::string pluginSetting(std::string_view section, std::string_view key,
                            std::string_view fallback = {}) const {
    // Reads the file anew on every call, so edits take effect without a restart.
    return ProfileFile(home / "config" / kPluginSettings).read(section, key, fallback);
  }

  // --- Devices

  json deviceJson(const DeviceRecord& d, const std::string& motionType) const {
    // The actions decide what deviceCommand accepts: arm and disarm when any value is named
    // "Armed", motion when the type equals the plug-in's MSDevType setting, otherwise on and off.
    json actions = json::array();
    const bool alarm = std::any_of(d.values.begin(), d.values.end(),
                                   [](const DeviceValueName& v) { return v.name == "Armed"; });
    if (alarm) {
      actions = {"arm", "disarm"};
    } else if (!motionType.empty() && d.devTypeString == motionType) {
      actions = {"motion"};
    } else {
      actions = {"on", "off"};
    }
    std::string valueName;
    // The name of the last value entry equal to the device's current value; empty when none is.
    for (const auto& v : d.values)
      if (v.value == d.value) valueName = v.name;
    // Statuses other than on and off are given as their number.
    const std::string status = d.status == kDeviceStatusOn    ? "on"
                               : d.status == kDeviceStatusOff ? "off"
                                                              : std::to_string(d.status);
    return json{{"code", d.code()},         {"ref", d.ref},
                {"name", d.name},           {"location", d.location},
                {"fullName", d.fullName()}, {"type", d.devTypeString},
                {"interface", d.interface}, {"status", d.status},
                {"statusText", status},     {"value", d.value},
                {"valueName", valueName},   {"string", d.deviceString},
                {"actions", actions}};
  }

  json devicesJson() const {
    // MSDevType is read once per list, not once per device.
    const std::string motionType =
        ProfileFile(home / "config" / kPluginSettings).read("Settings", "MSDevType", "");
    json list = json::array();
    for (const auto& d : services.hostObject().devices())
      list.push_back(deviceJson(d, motionType));
    return list;
  }

  void deviceCommand(const WebRequest&, const PathParams& params, const Caller&, Reply reply) {
    const std::string code = params.at("code"), command = params.at("command");
    const DeviceRecord* device = host().deviceByCode(code);
    // Looks the device up by code and checks the command against the same actions the list shows,
    // so the page and the check agree.
    if (!device) return reply(WebResponse::error(404, "No device has the code " + code));
    const std::string motionType = pluginSetting("Settings", "MSDevType");
    const json allowed = deviceJson(*device, motionType)["actions"];
    if (std::find(allowed.begin(), allowed.end(), command) == allowed.end())
      return reply(WebResponse::error(400, "The device " + code + " takes " + jsonText(allowed)));
    if (command == "arm" || command == "disarm") {
      // Arm sets the value 1 and disarm 0; only these two are logged.
      host().SetDeviceValue(code, command == "arm" ? 1 : 0);
      log(device->fullName() + " (" + code + ") " + command + "ed from the web interface");
    } else if (command == "on" || command == "off") {
      // A device that does not confirm gives 502.
      if (!host().ExecX10(code, command == "on" ? "On" : "Off"))
        return reply(WebResponse::error(502, "The device did not confirm the command"));
    } else {
      // Motion is answered by reportMotion itself, so the device answer below is skipped.
      return reportMotion(device->fullName(), reply);
    }
    // Read again so the answer shows the device after the command.
    const DeviceRecord* now = host().deviceByCode(code);
    reply(WebResponse::json(200, jsonText(deviceJson(*now, motionType))));
  }

  // --- Calls into the plug-in, each on a fiber of its own.

  void onPlugin(std::function<WebResponse()> work, Reply reply) {
    // The work runs on a fiber of its own, and every outcome calls reply once: a plug-in that is
    // unavailable gives 503, another automation error 502, anything else 500.
    services.onFiber([work = std::move(work), reply = std::move(reply)] {
      WebResponse response;
      try {
        response = work();
      } catch (const AutomationError& e) {
        response = errorOf(e.number() == kErrServerUnavailable ? 503 : 502, e);
      } catch (...) {
        response = errorOf(500, currentError());
      }
      reply(std::move(response));
    });
  }

  // 0 is taken as idle by awaitSet and a positive value as a running capture by takePicture.
  int16_t captureStatus() { return services.callPlugin("CaptureStatus", {}).toInteger(); }

  // Waits on the fiber for `delay`, serving the loop meanwhile; false when the host stops.
  bool pause(std::chrono::milliseconds delay) {
    // Serves the event loop for up to `delay`, returning early when the host begins to stop.
    services.eventLoop().runUntil([this] { return services.stopping(); }, delay);
    return !services.stopping();
  }

  // Every picture of every camera now, to find the files a set writes.
  std::map<std::string, std::set<std::string>> snapshot() {
    // Camera name to its current file names, the baseline against which awaitSet finds the new
    // files.
    std::map<std::string, std::set<std::string>> out;
    for (const auto& camera : library.cameras(host().devices())) {
      const auto& names = library.names(camera);
      out[camera.camera].insert(names.begin(), names.end());
    }
    return out;
  }

  struct SetResult {
    bool ended = false;
    json files = json::array();
    double setMs = 0;
    double firstImageMs = 0;
  };

  // Waits until the capture status is back at 0 (or the bound), then finds the files the set
  // wrote since `before`.
  SetResult awaitSet(const std::map<std::string, std::set<std::string>>& before, Date asked,
                     double timeoutSeconds) {
    SetResult result;
    // The deadline counts from the request, not from the first poll.
    const Date deadline = addSeconds(asked, timeoutSeconds);
    for (;;) {
      if (captureStatus() == 0) {
        result.ended = true;
        break;
      }
      // Ends at the deadline or when the host stops, leaving ended false.
      if (clock.now() >= deadline || !pause(bounds.statusPoll)) break;
    }
    // setMs runs to when polling stopped, whether or not the set ended.
    result.setMs = millisecondsBetween(asked, clock.now());
    std::optional<Date> first;
    for (const auto& camera : library.cameras(host().devices())) {
      const auto it = before.find(camera.camera);
      // Oldest first, as they were taken.
      auto names = library.names(camera);
      // The library lists names newest first.
      std::reverse(names.begin(), names.end());
      for (const auto& name : names) {
        // Names already in the snapshot are old; a camera missing from it has only new files.
        if (it != before.end() && it->second.count(name)) continue;
        const auto path = camera.folder / name;
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(path, ec);
        if (ec) continue;  // listed, but gone again: not a file on disk
        const Date written = modificationTime(path);
        // The earliest modification time among the new files marks the first image.
        if (!first || written < *first) first = written;
        result.files.push_back(
            {{"camera", camera.camera}, {"file", name}, {"path", path.string()}, {"bytes", bytes}});
      }
    }
    // Clamped at 0, so a file stamped before the request gives 0 rather than a negative time.
    if (first) result.firstImageMs = std::max(0.0, millisecondsBetween(asked, *first));
    return result;
  }

  void recordFigure(std::string trigger, Date asked, const SetResult& set) {
    // A set that wrote no files leaves no figure.
    if (set.files.empty()) return;
    SetFigure f;
    f.trigger = std::move(trigger);
    f.at = formatDate(asked, "yyyy-mm-dd hh:nn:ss");
    f.images = set.files.size();
    f.firstImageMs = set.firstImageMs;
    f.setMs = set.setMs;
    // The camera's delay (at least 100 ms) and the wait after connecting come before the
    // first image.
    const double afterConnect = val(pluginSetting("Settings", "DelayAfterConnect", "300"));
    // With DelayAfterConnect unset, 300 + 100 gives 400 ms.
    f.waitsMs = afterConnect + 100;
    figures.push_back(std::move(f));
    // Only the newest kFiguresKept stay.
    while (figures.size() > kFiguresKept)
      figures.pop_front();
  }

  void reportMotion(const std::string& sensor, Reply reply) {
    onPlugin(
        [this, sensor] {
          const auto before = snapshot();
          const Date asked = clock.now();
          // The answer names the sensor at once; it does not wait for a capture.
          services.callPlugin("MotionDetected", {sensor});
          // A report that started a set is followed on this fiber for the status page.
          services.onFiber([this, before, asked, sensor] {
            try {
              // A status of 0 right after the report means no set started, so nothing is recorded.
              if (captureStatus() == 0) return;
              recordFigure("motion " + sensor, asked,
                           awaitSet(before, asked, bounds.setTimeoutSeconds));
            } catch (...) {
            }
          });
          return WebResponse::json(200, jsonText(json{{"sensor", sensor}}));
        },
        std::move(reply));
  }

  void takePicture(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto body = parseBody(request);
    // An empty camera asks for the current camera; count defaults to 0.
    if (!body) return reply(WebResponse::error(400, "The body is a JSON object"));
    const std::string camera = textOf(*body, "camera");
    int count = 0;
    if (auto it = body->find("count"); it != body->end()) {
      if (!it->is_number_integer() || it->get<int64_t>() < 0 ||
          it->get<int64_t>() > kMaxPicturesPerRequest)
        return reply(WebResponse::error(
            400, "count is a whole number from 0 to " + std::to_string(kMaxPicturesPerRequest)));
      // Safe as int: the range was checked above.
      count = it->get<int>();
    }
    const bool wait = body->value("wait", false);
    double timeout = bounds.setTimeoutSeconds;
    if (auto it = body->find("timeoutSeconds"); it != body->end()) {
      // timeoutSeconds must be above 0 and at most 3600.
      if (!it->is_number() || it->get<double>() <= 0 || it->get<double>() > 3600)
        return reply(WebResponse::error(400, "timeoutSeconds is a number from 0 to 3600"));
      timeout = it->get<double>();
    }
    // A named camera is checked here, before a fiber or the plug-in is involved, so an unknown
    // name gives 404 at once.
    if (!camera.empty() && !library.camera(host().devices(), camera))
      return reply(WebResponse::error(404, "No camera is named " + camera));
    onPlugin(
        [this, camera, count, wait, timeout]() -> WebResponse {
          // The snapshot is taken before the call, so this set's files show up as new.
          const auto before = snapshot();
          const Date asked = clock.now();
          // Another set is running: 409, and nothing is started.
          if (const int16_t status = captureStatus(); status > 0) {
            return WebResponse::error(
                409, "A capture is running (status " + std::to_string(status) + ")");
          }
          services.callPlugin("TakePicture", {camera, static_cast<int16_t>(count)});
          const std::string trigger = "picture " + (camera.empty() ? "(current camera)" : camera);
          // Without wait the answer is 202 at once, and the set is followed on another fiber with
          // the default timeout, not the request's.
          if (!wait) {
            services.onFiber([this, before, asked, trigger] {
              try {
                recordFigure(trigger, asked, awaitSet(before, asked, bounds.setTimeoutSeconds));
              } catch (...) {
              }
            });
            return WebResponse::json(202, jsonText(json{{"camera", camera}, {"started", true}}));
          }
          // With wait this fiber polls until the set ends or the request's timeout passes.
          SetResult set = awaitSet(before, asked, timeout);
          recordFigure(trigger, asked, set);
          json answer{{"camera", camera},
                      {"files", set.files},
                      {"latencyMs", set.setMs},
                      {"firstImageMs", set.firstImageMs}};
          // A timeout gives 504 even when files were found; they are still in the answer. A set
          // that ended with no files gives 502.
          if (!set.ended) {
            answer["error"] = "The set did not end within " + numberText(timeout) + " s";
            return WebResponse::json(504, jsonText(answer));
          }
          if (set.files.empty()) {
            answer["error"] = "The set wrote no picture";
            return WebResponse::json(502, jsonText(answer));
          }
          return WebResponse::json(200, jsonText(answer));
        },
        std::move(reply));
  }

  // --- Pictures

  void listPictures(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const std::string name = request.param("camera");
    // Without a camera parameter: one summary per camera, its count and its newest name, the first
    // of the list.
    if (name.empty()) {
      json cameras = json::array();
      for (const auto& camera : library.cameras(host().devices())) {
        const auto& names = library.names(camera);
        cameras.push_back({{"camera", camera.camera},
                           {"count", names.size()},
                           {"newest", names.empty() ? "" : names.front()}});
      }
      return reply(WebResponse::json(200, jsonText(json{{"cameras", cameras}})));
    }
    const auto camera = library.camera(host().devices(), name);
    if (!camera) return reply(WebResponse::error(404, "No camera is named " + name));
    // The page counts from 0 and defaults to it; the size must be from 1 to kMaxPageSize.
    const auto page = wholeParam(request, "page", 0);
    const auto size = wholeParam(request, "size", kDefaultPageSize);
    if (!page || !size || *size == 0 || *size > kMaxPageSize)
      return reply(WebResponse::error(400, "page is a whole number; size one from 1 to 200"));
    const PicturePage found = library.page(*camera, *page, *size);
    // Camera and file names are URL-encoded so that spaces or '&' in them cannot break the links'
    // parameters.
    const std::string query = "camera=" + urlEncode(camera->camera) + "&file=";
    json pictures = json::array();
    for (const auto& p : found.pictures) {
      const std::string file = query + urlEncode(p.name);
      pictures.push_back({{"file", p.name},
                          {"taken", p.taken},
                          {"bytes", p.bytes},
                          {"image", "/api/pictures/image?" + file},
                          {"download", "/api/pictures/image?" + file + "&download=1"},
                          {"thumb", "/api/pictures/thumb?" + file}});
    }
    reply(WebResponse::json(200, jsonText(json{{"camera", camera->camera},
                                               {"page", *page},
                                               {"size", *size},
                                               {"total", found.total},
                                               {"pictures", pictures}})));
  }

  std::optional<std::pair<PictureCamera, std::filesystem::path>> pictureOf(
      const WebRequest& request) {
    // Both the camera and the file are resolved through the library; either failing gives no value
    // and the callers answer 404.
    const auto camera = library.camera(host().devices(), request.param("camera"));
    if (!camera) return std::nullopt;
    const auto file = library.picture(*camera, request.param("file"));
    if (!file) return std::nullopt;
    return std::make_pair(*camera, *file);
  }

  void pictureImage(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto found = pictureOf(request);
    if (!found) return reply(WebResponse::error(404, "No such picture"));
    WebResponse r;
    r.contentType = "image/jpeg";
    r.file = found->second.string();
    // download=1 adds an attachment header with the cleaned-up file name.
    if (request.param("download") == "1") {
      r.headers.push_back(
          {"Content-Disposition",
           "attachment; filename=\"" + safeFileName(found->second.filename().string()) + "\""});
    }
    reply(std::move(r));
  }

  // Made once per picture, through the plug-in's MakeThumb, and kept in the home.
  void pictureThumb(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto found = pictureOf(request);
    if (!found) return reply(WebResponse::error(404, "No such picture"));
    const auto& [camera, source] = *found;
    const std::string name = source.filename().string();
    const auto thumb = library.thumbnailPath(camera, name);
    // Served, as pictures are, only through the check of its folder: a link put in its place
    // leads nowhere.
    const auto answer = [this, camera = camera, name]() {
      const auto file = library.thumbnail(camera, name);
      if (!file) return WebResponse::error(404, "The thumbnail could not be made");
      WebResponse r;
      r.contentType = "image/jpeg";
      r.file = file->string();
      r.cacheable = true;
      return r;
    };
    // A thumbnail already made is answered at once.
    if (library.thumbnail(camera, name)) return reply(answer());
    std::error_code ec;
    std::filesystem::create_directories(thumb.parent_path(), ec);
    // The path is checked before the plug-in is asked to write there.
    if (!newFileBelowRoot(library.thumbnailRoot(), thumb)) {
      log("The thumbnail of " + name + " is not made: something other than a file is in its place");
      return reply(WebResponse::error(404, "The thumbnail could not be made"));
    }
    // The first request for a path starts MakeThumb; later ones only queue their replies and are
    // answered with it.
    auto& waiting = thumbnailsInFlight[thumb];
    waiting.push_back(std::move(reply));
    if (waiting.size() > 1) return;  // being made: answered when it is
    // The captures are copies, so the fiber does not depend on this handler's frame.
    services.onFiber([this, source = source, thumb, answer] {
      try {
        // The positions and the font size of the thumbnail's captions; the plug-in reads the
        // positions from its own settings.
        const int32_t made =
            services
                .callPlugin("MakeThumb", {source.string(), thumb.string(), int16_t{0}, int16_t{3},
                                          int16_t{6}, int16_t{8}})
                .toLong();
        // The plug-in's 0 result is not counted.
        if (made != 0) ++thumbnailsMade;
      } catch (const AutomationError& e) {
        log("The thumbnail of " + source.filename().string() +
            " could not be made: " + e.description());
      }
      // The entry is erased before replying, so a later request for this thumbnail finds it made
      // or starts a new attempt rather than joining an entry nobody will answer.
      auto replies = std::move(thumbnailsInFlight[thumb]);
      thumbnailsInFlight.erase(thumb);
      // Every waiting reply gets the same lookup, and a 404 when the file was not made.
      for (auto& r : replies)
        r(answer());
    });
  }

  // --- Log

  static std::optional<LogLevel> levelParam(const WebRequest& request) {
    const std::string text = request.param("level", "0");
    // One digit from 0 to 4; absent counts as "0".
    if (text.size() != 1 || text[0] < '0' || text[0] > '4') return std::nullopt;
    return static_cast<LogLevel>(text[0] - '0');
  }

  static json entryJson(const LogEntry& e) {
    return {{"seq", e.seq},
            {"time", e.time},
            {"type", e.type},
            {"level", static_cast<int>(e.level)},
            {"message", e.message}};
  }

  void logLines(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto level = levelParam(request);
    const auto since = wholeParam(request, "since", 0);
    // A larger limit is accepted but cut to kMaxLogLines below.
    const auto limit = wholeParam(request, "limit", kMaxLogLines);
    if (!level || !since || !limit)
      return reply(WebResponse::error(400, "level is 0 to 4; since and limit whole numbers"));
    json lines = json::array();
    for (const auto& e : services.logFeed().since(*since, *level, std::min(*limit, kMaxLogLines)))
      lines.push_back(entryJson(e));
    // "last" lets the page ask for what follows with since.
    reply(WebResponse::json(
        200, jsonText(json{{"last", services.logFeed().lastSeq()}, {"lines", lines}})));
  }

  std::shared_ptr<EventStream> openStream(LiveStream live) {
    auto stream = std::make_shared<EventStream>();
    EventStream* key = stream.get();
    // The callback captures the key, not the stream, so the map entry is the one reference State
    // keeps.
    stream->onClosed([this, key] { streams.erase(key); });
    live.stream = stream;
    streams[key] = std::move(live);
    // The ping timer starts with the first stream and stops rescheduling once none is left.
    if (!pingTimer.active()) schedulePing();
    return stream;
  }

  void schedulePing() {
    pingTimer.start(kStreamPing, [this] {
      // A ping may end a stream (its reader has fallen behind), which leaves the map.
      std::vector<std::shared_ptr<EventStream>> live;
      for (auto& [key, l] : streams)
        live.push_back(l.stream);
      for (auto& stream : live)
        stream->ping();
      if (!streams.empty()) schedulePing();
    });
  }

  void logStream(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto level = levelParam(request);
    // A browser that reconnects says where it left off.
    const auto since = wholeParam(request, "since",
                                  request.lastEventId.empty() ? services.logFeed().lastSeq() : 0);
    if (!level || !since) return reply(WebResponse::error(400, "level is 0 to 4"));
    uint64_t after = *since;
    // A Last-Event-ID of all digits and under 19 of them overrides since; the length limit keeps
    // stoull from overflowing.
    if (!request.lastEventId.empty() && request.lastEventId.size() < 19 &&
        std::all_of(request.lastEventId.begin(), request.lastEventId.end(), ::isdigit))
      after = std::stoull(request.lastEventId);
    // The stream is opened only once its first answer is ready.
    std::vector<std::pair<std::string, std::string>> backlog;
    // The backlog is gathered before the stream is opened.
    for (const auto& e : services.logFeed().since(after, *level, kMaxLogLines))
      backlog.emplace_back(jsonText(entryJson(e)), std::to_string(e.seq));
    auto stream = openStream({});
    for (const auto& [data, id] : backlog)
      stream->send("log", data, id);
    const LogLevel min = *level;
    // The subscription holds a weak pointer, so the log feed does not keep a closed stream alive;
    // the subscription itself lives in the stream's map entry and goes with it.
    std::weak_ptr<EventStream> weak = stream;
    streams[stream.get()].logTail = services.logFeed().subscribe([weak, min](const LogEntry& e) {
      auto s = weak.lock();
      // Entries below the stream's level are not sent.
      if (s && e.level >= min) s->send("log", jsonText(entryJson(e)), std::to_string(e.seq));
    });
    WebResponse r;
    r.stream = stream;
    reply(std::move(r));
  }

  void deviceStream(const WebRequest&, const PathParams&, const Caller&, Reply reply) {
    LiveStream live;
    live.devices = true;
    auto stream = openStream(std::move(live));
    // The first event of a device stream is the whole list.
    stream->send("devices", jsonText(devicesJson()));
    WebResponse r;
    r.stream = stream;
    reply(std::move(r));
  }

  void devicesChanged() {
    // A change while the timer runs is folded into the event already pending.
    if (devicesTimer.active()) return;
    // A burst of changes (a plug-in setting up its devices) goes out as one.
    devicesTimer.start(kDeviceCoalesce, [this] {
      std::string list;
      for (auto& [key, live] : streams) {
        if (!live.devices) continue;
        // The list is built once per burst, and only when some device stream is open.
        if (list.empty()) list = jsonText(devicesJson());
        live.stream->send("devices", list);
      }
    });
  }

  // --- Status, menus, calls

  void status(const WebRequest&, const PathParams&, const Caller&, Reply reply) {
    // Runs on a fiber because the capture status is a call into the plug-in.
    onPlugin(
        [this] {
          json processes = json::array();
          bool pluginRunning = false;
          for (const auto& p : services.processes()) {
            // The plug-in counts as running when its process has a non-zero pid.
            if (p.name == "hspi_Snapwatch" && p.pid != 0) pluginRunning = true;
            processes.push_back({{"name", p.name},
                                 {"pid", p.pid},
                                 {"running", p.pid != 0},
                                 {"starts", p.starts},
                                 {"residentKiB", p.residentKiB}});
          }
          json capture = nullptr;
          // The capture status is asked only while the plug-in runs, and a failure leaves it null.
          if (pluginRunning) {
            try {
              capture = captureStatus();
            } catch (const AutomationError&) {
            }
          }
          json sets = json::array();
          for (const auto& f : figures)
            sets.push_back({{"trigger", f.trigger},
                            {"at", f.at},
                            {"images", f.images},
                            {"firstImageMs", f.firstImageMs},
                            {"setMs", f.setMs},
                            {"waitsMs", f.waitsMs}});
          return WebResponse::json(
              200, jsonText(json{{"processes", processes},
                                 {"gnStatus", capture},
                                 {"lastImage", pluginSetting("Thumbs", "LastImageName")},
                                 {"sets", sets},
                                 {"thumbnailsMade", thumbnailsMade},
                                 {"sessions", guard.sessions().size()},
                                 {"streams", streams.size()}}));
        },
        std::move(reply));
  }

  void menus(const WebRequest&, const PathParams&, const Caller&, Reply reply) {
    json list = json::array();
    // Each entry is given with the plug-in it belongs to and its text.
    for (const auto& m : host().menuEntries())
      list.push_back({{"plugin", m.plugin}, {"text", m.text}});
    reply(WebResponse::json(200, jsonText(list)));
  }

  void selectMenu(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto body = parseBody(request);
    // A missing or unreadable body gives an empty text, refused unless some entry has that text.
    const std::string text = body ? textOf(*body, "text") : std::string();
    const auto& entries = host().menuEntries();
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const MenuEntry& m) { return m.text == text; }))
      return reply(WebResponse::error(404, "No menu entry is named " + text));
    // A menu entry may open a window that stays open as long as the person using it wants:
    // the answer does not wait for it.
    services.onFiber([this, text] {
      try {
        // Waits as long as the person needs; a failure is only logged, since the answer has gone.
        services.callPlugin("SelectMenu", {text}, HostServices::Wait::ForAPerson);
      } catch (const AutomationError& e) {
        log("The menu entry \"" + text + "\" failed: " + e.description());
      }
    });
    // 202: accepted, not finished.
    reply(WebResponse::json(202, jsonText(json{{"text", text}})));
  }

  // Where a call may have the plug-in read and write files.
  CallFolders callFolders() {
    // The Capture folder starts the list of picture folders, data/thumbs fills the second field,
    // and every camera's folder is added to the list.
    CallFolders folders{{home / "html" / "Capture"}, home / "data" / "thumbs"};
    for (const auto& camera : library.cameras(host().devices()))
      folders.pictures.push_back(camera.folder);
    return folders;
  }

  void call(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto body = parseBody(request);
    if (!body) return reply(WebResponse::error(400, "The body is a JSON object"));
    const std::string member = textOf(*body, "member");
    if (member.empty()) return reply(WebResponse::error(400, "Name the member to call"));
    Args args;
    if (auto it = body->find("args"); it != body->end()) {
      // Each argument is converted on its own; the first that cannot be converted refuses the
      // whole call with its message.
      if (!it->is_array()) return reply(WebResponse::error(400, "args is an array"));
      try {
        for (const auto& a : *it)
          args.push_back(jsonToVariant(a));
      } catch (const AutomationError& e) {
        return reply(WebResponse::error(400, e.description()));
      }
    }
    // refusedCall judges the member, its arguments and the folders, and gives a reason when the
    // call may not run.
    if (auto refused = refusedCall(member, args, callFolders()))
      return reply(WebResponse::error(400, *refused));
    // The members that open a window wait for the person using it.
    const bool opensWindow = equalsIgnoreCase(member, "SelectMenu") ||
                             equalsIgnoreCase(member, "ConfigIO") ||
                             equalsIgnoreCase(member, "ConfigX10");
    // mutable so that args can be moved into callPlugin.
    services.onFiber([this, member, args = std::move(args), opensWindow, reply]() mutable {
      WebResponse response;
      try {
        const Variant result = services.callPlugin(
            member, std::move(args),
            opensWindow ? HostServices::Wait::ForAPerson : HostServices::Wait::Bounded);
        response = WebResponse::json(200, jsonText(json{{"result", variantToJson(result)}}));
      } catch (const AutomationError& e) {
        // The member's own error is the answer; a plug-in that is not there is the server's.
        response = errorOf(e.number() == kErrServerUnavailable ? 503 : 422, e);
      }
      reply(std::move(response));
    });
  }

  // --- MQTT's settings: config/mqtt.ini and its password file. The password is never answered
  // nor logged; the page says only whether one is kept.

  std::filesystem::path configFolder() const { return home / "config"; }

  json mqttSettingsJson() {
    const auto form = mqtt::loadMqttSettingsForm(configFolder());
    // passwordSet is true only when a file is named and holds non-empty text; the password itself
    // never enters the JSON.
    const auto password = readSecretFile(mqtt::passwordFileOf(configFolder(), form));
    return json{{"host", form.host},
                {"port", form.port},
                {"user", form.user},
                {"passwordFile", form.passwordFile},
                {"passwordSet", !form.passwordFile.empty() && password && !password->empty()},
                {"caFile", form.caFile},
                {"clientId", form.clientId},
                {"topicPrefix", form.topicPrefix},
                {"discoveryPrefix", form.discoveryPrefix},
                {"state", services.mqttState()}};
  }

  void saveMqttSettings(const WebRequest& request, const PathParams&, const Caller&, Reply reply) {
    const auto body = parseBody(request);
    if (!body) return reply(WebResponse::error(400, "The body is not a JSON object"));
    // Starts from the saved form and overlays only the keys the body has, so omitted settings keep
    // their values.
    mqtt::MqttSettingsForm form = mqtt::loadMqttSettingsForm(configFolder());
    for (auto [key, field] :
         {std::pair{"host", &form.host}, std::pair{"user", &form.user},
          std::pair{"caFile", &form.caFile}, std::pair{"clientId", &form.clientId},
          std::pair{"topicPrefix", &form.topicPrefix},
          std::pair{"discoveryPrefix", &form.discoveryPrefix}}) {
      // A key given with a value that is no text clears the setting.
      if (body->contains(key)) *field = textOf(*body, key);
    }
    if (auto port = body->find("port"); port != body->end())
      form.port =
          port->is_number_integer() ? std::to_string(port->get<int64_t>()) : textOf(*body, "port");
    // "password": absent keeps the one kept, "" removes it, a text replaces it.
    std::optional<std::string> password;
    if (auto p = body->find("password"); p != body->end() && p->is_string())
      password = p->get<std::string>();
    const auto file = mqtt::passwordFileOf(configFolder(), form);
    const auto kept = readSecretFile(file);
    // For the checks, a password counts as given when a new non-empty one arrives or, with none
    // sent, when the kept file holds one; "" counts as not given.
    const bool passwordGiven = password ? !password->empty() : (kept && !kept->empty());
    auto problems = mqtt::checkMqttSettingsForm(form, passwordGiven);
    // The three-character view includes NUL, so CR, LF and NUL are refused: the password file
    // holds one line.
    if (password && password->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      problems.push_back("The password must be one line");
    if (!problems.empty()) {
      std::string all;
      for (const auto& p : problems)
        all += (all.empty() ? "" : "; ") + p;
      // The problems go both joined with "; " in error and as a list.
      return reply(WebResponse::json(400, jsonText(json{{"error", all}, {"problems", problems}})));
    }
    try {
      if (password && !password->empty()) {
        // A new password with no file named goes to the default file.
        if (form.passwordFile.empty()) form.passwordFile = mqtt::kDefaultPasswordFile;
        writeSecretFile(mqtt::passwordFileOf(configFolder(), form), *password);
      } else if (password) {
        std::error_code ec;
        // "" removes the kept file, ignoring a failure, and clears the file setting.
        std::filesystem::remove(file, ec);
        form.passwordFile.clear();
      }
      mqtt::saveMqttSettingsForm(configFolder(), form);
    } catch (const AutomationError& e) {
      return reply(errorOf(500, e));
    }
    log("MQTT settings saved from the web interface" +
        std::string(form.host.empty() ? ": MQTT is off"
                                      : ", broker " + form.host + ":" + form.port));
    // Restarted after saving so the new settings take effect; the answer reads them back.
    services.restartMqtt();
    reply(WebResponse::json(200, jsonText(mqttSettingsJson())));
  }

  void addRoutes() {
    using namespace std::placeholders;
    // Adapts a State member to the router's handler signature, capturing this.
    const auto bind = [this](auto method) {
      return [this, method](const WebRequest& r, const PathParams& p, const Caller& c,
                            Reply reply) { (this->*method)(r, p, c, std::move(reply)); };
    };
    // Login and identity are public; every other route requires a signed-in caller, by session or
    // token.
    router.add("POST", "/api/login", Access::Public,
               [this](const WebRequest& r, const PathParams&, const Caller&, Reply reply) {
                 guard.login(r, std::move(reply));
               });
    router.add("GET", "/api/identity", Access::Public,
               [this](const WebRequest& r, const PathParams&, const Caller&, Reply reply) {
                 reply(guard.identity(r));
               });
    router.add("POST", "/api/logout", Access::SignedIn,
               [this](const WebRequest& r, const PathParams&, const Caller&, Reply reply) {
                 reply(guard.logout(r));
               });
    router.add(
        "GET", "/api/session", Access::SignedIn,
        [](const WebRequest&, const PathParams&, const Caller& c, Reply reply) {
          // The page receives its CSRF token here; "by" tells a session from a token.
          reply(WebResponse::json(
              200, jsonText(json{{"user", "admin"},
                                 {"csrf", c.csrf},
                                 {"by", c.by == Caller::By::Session ? "session" : "token"}})));
        });
    router.add("GET", "/api/openapi.json", Access::Public,
               [this](const WebRequest&, const PathParams&, const Caller&, Reply reply) {
                 WebResponse r;
                 // The OpenAPI description is served as a file from the web root, publicly.
                 r.file = (webRoot / "openapi.json").string();
                 reply(std::move(r));
               });
    router.add("GET", "/api/devices", Access::SignedIn,
               [this](const WebRequest&, const PathParams&, const Caller&, Reply reply) {
                 reply(WebResponse::json(200, jsonText(devicesJson())));
               });
    router.add("GET", "/api/devices/events", Access::SignedIn, bind(&State::deviceStream));
    router.add("POST", "/api/devices/{code}/{command}", Access::SignedIn,
               bind(&State::deviceCommand));
    router.add("POST", "/api/motion", Access::SignedIn,
               [this](const WebRequest& r, const PathParams&, const Caller&, Reply reply) {
                 const auto body = parseBody(r);
                 const std::string sensor = body ? textOf(*body, "sensor") : std::string();
                 if (sensor.empty())
                   return reply(WebResponse::error(400, "Name the sensor: {\"sensor\": ...}"));
                 // The sensor must name a device before reportMotion is called.
                 if (!host().deviceByName(sensor))
                   return reply(WebResponse::error(404, "No device is named " + sensor));
                 reportMotion(sensor, std::move(reply));
               });
    router.add("GET", "/api/pictures", Access::SignedIn, bind(&State::listPictures));
    router.add("POST", "/api/pictures", Access::SignedIn, bind(&State::takePicture));
    router.add("GET", "/api/pictures/image", Access::SignedIn, bind(&State::pictureImage));
    router.add("GET", "/api/pictures/thumb", Access::SignedIn, bind(&State::pictureThumb));
    router.add("GET", "/api/log", Access::SignedIn, bind(&State::logLines));
    router.add("GET", "/api/log/stream", Access::SignedIn, bind(&State::logStream));
    router.add("GET", "/api/status", Access::SignedIn, bind(&State::status));
    router.add("GET", "/api/menus", Access::SignedIn, bind(&State::menus));
    router.add("POST", "/api/menus/select", Access::SignedIn, bind(&State::selectMenu));
    router.add("POST", "/api/call", Access::SignedIn, bind(&State::call));
    router.add("GET", "/api/settings/mqtt", Access::SignedIn,
               [this](const WebRequest&, const PathParams&, const Caller&, Reply reply) {
                 reply(WebResponse::json(200, jsonText(mqttSettingsJson())));
               });
    router.add("POST", "/api/settings/mqtt", Access::SignedIn, bind(&State::saveMqttSettings));
  }
};

WebApi::WebApi(HostServices& services, WebGuard& guard, WebRouter& router,
               std::filesystem::path home, std::filesystem::path webRoot, const Clock& clock,
               WebApiBounds bounds)
    : state_(std::make_unique<State>(services, guard, router, std::move(home), std::move(webRoot),
                                     clock, bounds)) {
  // Routes are registered before the device hook is set.
  state_->addRoutes();
  State* s = state_.get();
  // The hook holds a raw State pointer; the destructor removes it before state_ goes away.
  services.hostObject().store().setOnChange([s] { s->devicesChanged(); });
}

WebApi::~WebApi() {
  // The hook is removed first, so no device change reaches a State being torn down.
  state_->services.hostObject().store().setOnChange(nullptr);
  closeStreams();
}

void WebApi::closeStreams() {
  // Closing removes each from the map.
  while (!state_->streams.empty()) {
    // Held here: closing drops the map's reference.
    const auto stream = state_->streams.begin()->second.stream;
    // The loop reads begin() each time because close() erases the entry it reached.
    stream->close();
  }
  // The timers stop last, so no ping or pending device event runs after the streams have gone.
  state_->pingTimer.stop();
  state_->devicesTimer.stop();
}

}  // namespace sw::web
