// One HTTP request as the host's handlers see it, and their answer: plain values, so that the
// routing and the security checks are tested without sockets. The KJ HTTP server
// (web_server.h) turns the wire into these and back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sw::web {

struct WebRequest {
  std::string method;                        // "GET", "POST" ...
  std::string path;                          // decoded path, without the query: "/api/devices"
  std::map<std::string, std::string> query;  // decoded query parameters, the last of a name wins
  std::string cookie;                        // the Cookie header
  std::string authorization;                 // the Authorization header
  std::string csrfToken;                     // the X-CSRF-Token header
  std::string contentType;
  std::string lastEventId;  // server-sent events: where a reconnecting client left off
  std::string body;
  std::string client;  // the client's address, without its port (see request_origin.h)
  std::string host;    // the Host header: the name the request was sent to

  std::string param(const std::string& name, std::string fallback = {}) const {
    auto it = query.find(name);
    return it == query.end() ? std::move(fallback) : it->second;
  }
};

// The most a stream keeps for a reader that is slower than its events: a log tail of a few
// thousand lines. Beyond it events are dropped, never the host's memory.
inline constexpr size_t kMaxStreamBacklog = 256 * 1024;

// Lines of server-sent events, pushed by the server while the client stays connected. What waits
// for a slow reader is bounded: an event that does not fit is dropped and counted, and the reader
// is told how many with an event "lost" (data {"lost": N}) when it takes again. A reader that
// has fallen behind and has taken nothing for a whole ping interval is dropped: the stream ends.
class EventStream {
 public:
  explicit EventStream(size_t maxPending = kMaxStreamBacklog) : maxPending_(maxPending) {}

  // Queues one event ("event: NAME", "data: ..." lines are written for it).
  void send(std::string_view event, std::string_view data, std::string_view id = {});
  // A comment line: keeps the connection known to be alive. Called every ping interval; ends
  // the stream of a reader that has fallen behind.
  void ping();
  // Bytes as they are, for a stream that is no event stream (an MJPEG stream's parts): all of
  // them or, when they do not fit, none.
  void write(std::string_view bytes);
  // Nothing is waiting to be taken: the server has taken all written so far.
  bool idle() const { return pending_.empty(); }
  size_t pendingBytes() const { return pending_.size(); }
  // Events dropped for this reader since the stream began.
  uint64_t lost() const { return lost_; }
  void close();
  bool closed() const { return closed_; }

  // --- For the server that writes the stream.
  std::string take();
  // Called when there is something to take or the stream has been closed.
  void onReady(std::function<void()> ready) { ready_ = std::move(ready); }
  // Called once when the stream ends either way (the client left, or close()).
  void onClosed(std::function<void()> closed) { closedHandler_ = std::move(closed); }
  void clientLeft();

 private:
  bool fits(size_t bytes) const { return pending_.size() + bytes <= maxPending_; }
  void notify();
  size_t maxPending_;
  std::string pending_;
  uint64_t lost_ = 0;
  uint64_t lostUntold_ = 0;     // events dropped since the reader last took
  bool takenSincePing_ = true;  // the reader took something since the last ping
  bool closed_ = false;
  std::function<void()> ready_;
  std::function<void()> closedHandler_;
};

struct WebResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie, Retry-After ...
  // A file to send as the body instead of `body`.
  std::optional<std::string> file;
  // Server-sent events instead of a body (or, with another `streamType`, the stream's bytes).
  std::shared_ptr<EventStream> stream;
  std::string streamType = "text/event-stream";
  bool cacheable = false;  // static files may be cached; API answers never

  static WebResponse json(int status, std::string body);
  // {"error": message}
  static WebResponse error(int status, std::string_view message);
};

// How a handler answers: once, now or later (after a call on a fiber).
using Reply = std::function<void(WebResponse)>;

// "%41b+c" -> "Ab c" for a query value; a path keeps "+". Bad escapes give no value.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);
// Every byte but letters, digits and "-_.~" as "%XX": a query value, a path segment or a
// header value that percentDecode gives back as it was.
std::string percentEncode(std::string_view text);
// The query of a URL ("a=1&b=two") as decoded parameters; malformed pairs are left out.
std::map<std::string, std::string> parseQuery(std::string_view query);
// The value of one cookie of a Cookie header, or "".
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace sw::web
