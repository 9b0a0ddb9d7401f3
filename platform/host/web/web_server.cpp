/*
 * Runs the web interface's HTTP server on the host's event loop with the kj HTTP library. listen
 * binds the configured address, and an AcceptLoop hands each connection to Impl::connected.
 * connected admits it through the ConnectionLimiter and serves it with a per-connection
 * ConnectionService that remembers the peer's address. Impl::serve turns each kj request into a
 * WebRequest, bounding the body in size and time. dispatch hands that request to the WebRouter,
 * whose reply fulfills a promise that send writes out with common security headers, or that pump
 * feeds from an EventStream. A periodic sweep expires guard state, and stop tears everything down
 * in a fixed order.
 */
#include "platform/host/web/web_server.h"

#include <arpa/inet.h>
#include <kj/async-io.h>
#include <kj/async-unix.h>
#include <kj/compat/http.h>
#include <kj/debug.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

#include "common/atomic_file.h"
#include "common/automation_error.h"
#include "common/json_text.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_object.h"
#include "platform/host/web/accept_loop.h"
#include "platform/host/web/connection_limiter.h"
#include "platform/host/web/live_view.h"
#include "platform/host/web/login_work.h"
#include "platform/host/web/request_origin.h"
#include "platform/host/web/web_api.h"
#include "platform/host/web/web_guard.h"
#include "platform/host/web/web_router.h"
#include "platform/host/web/window_desk.h"

namespace sw::web {
namespace {

constexpr const char* kLogType = "Web";

// What every answer carries: the page may load only its own files (and pictures it made itself
// from the live grid's frames), is never framed, and the browser does not guess types.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; script-src 'self'; style-src 'self'; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// Gives the reason phrase of the status line; a code not listed here still goes out, with the word
// "Status".
const char* statusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 421:
      return "Misdirected Request";
    case 408:
      return "Request Timeout";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// Formats an IPv4 or IPv6 peer as text. Any other family, or a failed inet_ntop, leaves the zeroed
// buffer and so gives an empty string. INET6_ADDRSTRLEN is large enough for both kinds.
std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                sizeof text);
  }
  return text;
}

// When kj cannot give the peer, the address is empty, and the limiter and clientAddress receive it
// as it is.
std::string peerOf(kj::AsyncIoStream& connection) {
  sockaddr_storage peer{};
  kj::uint size = sizeof peer;
  try {
    connection.getpeername(reinterpret_cast<sockaddr*>(&peer), &size);
    return addressText(peer);
  } catch (const kj::Exception&) {
    return {};
  }
}

// Converts milliseconds to kj's duration, e.g. 30000 ms becomes 30000 * kj::MILLISECONDS.
kj::Duration kjDuration(std::chrono::milliseconds d) {
  return d.count() * kj::MILLISECONDS;
}

// A request that says its body's length twice (Content-Length and Transfer-Encoding) is framed
// two ways; it is refused and its connection closed, as a proxy in front may read it the other
// way.
constexpr const char* kAmbiguousFraming =
    "the request has both Content-Length and Transfer-Encoding";
// A body that did not come within kBodyTimeout: answered, and the connection closed.
constexpr const char* kSlowBody = "the request body came too slowly";

// A failure that the error handler answers, and that closes the connection.
kj::Exception closingFailure(const char* what) {
  // The description is exactly the given constant. That is how handleApplicationError recognises
  // it and picks 400 or 408 instead of 500.
  return kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::heapString(what));
}

}  // namespace

std::optional<std::pair<std::string, uint16_t>> parseListenAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string host(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  if (portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), ::isdigit))
    return std::nullopt;
  // There are at most five digits, so stoul cannot overflow here; the 65535 check catches values
  // such as 99999.
  const unsigned long port = std::stoul(std::string(portText));
  if (port > 65535) return std::nullopt;
  in6_addr probe6;
  in_addr probe4;
  if (::inet_pton(AF_INET, host.c_str(), &probe4) != 1 &&
      ::inet_pton(AF_INET6, host.c_str(), &probe6) != 1)
    return std::nullopt;
  return std::make_pair(host, static_cast<uint16_t>(port));
}

bool isLoopbackAddress(std::string_view address) {
  const std::string text(address);
  in_addr v4;
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Holds all of the server's state and is both the task set's and the HTTP server's error handler.
// Members are built in declaration order, so guard reads this->home and this->settings, which
// already hold the moved values. The router exists before api, desk and live, which take it.
// Without configured connection caps, the caps are derived from the process's descriptor limit.
struct WebServer::Impl final : kj::TaskSet::ErrorHandler, kj::HttpServerErrorHandler {
  Impl(HostServices& services, const Clock& clock, std::filesystem::path home, WebSettings settings)
      : services(services),
        home(std::move(home)),
        settings(std::move(settings)),
        guard(
            clock, SecretFiles(this->home), this->settings.idleMinutes * 60,
            [this](const std::string& m) { log(m); }, {}, threadLoginWork()),
        limiter(this->settings.connectionCaps.value_or(connectionCapsFor(descriptorLimit()))),
        router(guard, this->settings.root),
        api(services, guard, router, this->home, this->settings.root, clock),
        desk(services, router, this->home, this->settings.root),
        live(services, router, this->home) {
    // Header ids must be registered before the table is built; the HOST defaults of these fields
    // are only placeholders until these assignments.
    kj::HttpHeaderTable::Builder builder;
    cookie = builder.add("Cookie");
    authorization = builder.add("Authorization");
    csrf = builder.add("X-CSRF-Token");
    lastEventId = builder.add("Last-Event-ID");
    forwardedFor = builder.add("X-Forwarded-For");
    table = builder.build();
    // From here on, requests sent to any other host name are refused by the router with 421.
    guard.allowHosts(AllowedHosts(this->settings.address, this->settings.hostNames));
  }

  HostServices& services;
  std::filesystem::path home;
  WebSettings settings;
  WebGuard guard;
  ConnectionLimiter limiter;
  WebRouter router;
  WebApi api;
  WindowDesk desk;
  LiveView live;
  kj::HttpHeaderId cookie = kj::HttpHeaderId::HOST, authorization = kj::HttpHeaderId::HOST,
                   csrf = kj::HttpHeaderId::HOST, lastEventId = kj::HttpHeaderId::HOST,
                   forwardedFor = kj::HttpHeaderId::HOST;
  kj::Own<kj::HttpHeaderTable> table;
  kj::Own<kj::HttpServer> server;
  kj::Own<kj::ConnectionReceiver> receiver;
  kj::Own<kj::TaskSet> connectionTasks;  // one per open connection
  std::unique_ptr<AcceptLoop> accepting;
  broker::Timer sweepTimer;
  size_t refused = 0;  // connections over a cap since the last sweep
  // Set by the first stop, so the destructor's call does nothing more.
  bool stopped = false;

  void log(const std::string& message) { services.hostObject().writelog(kLogType, message); }
  kj::Timer& timer() { return services.eventLoop().timer(); }

  // A connection accepted: served when the caps allow, else closed at once.
  void connected(kj::Own<kj::AsyncIoStream> connection) {
    // A refused connection is closed when its Own goes out of scope at the return. An admitted one
    // keeps its slot attached to the listenHttp promise, so the slot is given back when that
    // connection's task ends or is destroyed.
    auto slot = limiter.admit(peerOf(*connection));
    if (!slot) {
      ++refused;
      return;
    }
    connectionTasks->add(server->listenHttp(kj::mv(connection))
                             .attach(kj::heap<ConnectionLimiter::Slot>(std::move(*slot))));
  }

  void taskFailed(kj::Exception&&) override {
    // A connection that broke off (the client left mid-request): nothing to do.
  }

  // The timer fires once, and each run re-arms it at its end; stop ends the chain. Each run lets
  // the guard expire what has timed out, reports refused connections at most once per interval,
  // then resets the count.
  void scheduleSweep() {
    sweepTimer.start(kSweepInterval, [this] {
      guard.sweep();
      if (refused > 0) {
        const auto& caps = limiter.caps();
        log("The web server refused " + std::to_string(refused) + " connection(s) in the last " +
            std::to_string(kSweepInterval.count()) + " s: at most " +
            std::to_string(caps.perAddress) + " from one address and " +
            std::to_string(caps.total) + " in all are served at once");
        refused = 0;
      }
      scheduleSweep();
    });
  }

  // --- Error answers of the HTTP layer, in the API's format: the library's own words, its
  // source and stack stay in the host's log.
  kj::Promise<void> errorAnswer(kj::HttpService::Response& response, int status,
                                std::string_view message) {
    // Error answers go through send like any other answer, so they carry the same security
    // headers, and they are never sent as HEAD.
    return send(response, WebResponse::error(status, message), false);
  }
  kj::Promise<void> handleClientProtocolError(kj::HttpHeaders::ProtocolError error,
                                              kj::HttpService::Response& response) override {
    // kj's status code is kept and only the text is replaced, so 431 says the headers are too
    // large.
    return errorAnswer(response, error.statusCode,
                       error.statusCode == 431   ? "The request's headers are too large"
                       : error.statusCode == 501 ? "The request's method is not served"
                                                 : "The request is malformed");
  }
  kj::Promise<void> handleApplicationError(
      kj::Exception exception, kj::Maybe<kj::HttpService::Response&> response) override {
    // A client that went away needs neither an answer nor a log line.
    if (exception.getType() == kj::Exception::Type::DISCONNECTED) return kj::READY_NOW;
    const kj::StringPtr what = exception.getDescription();
    KJ_IF_MAYBE (r, response) {
      // The descriptions from closingFailure are compared by value, so these constants must match
      // what serve raises.
      if (what == kAmbiguousFraming)
        return errorAnswer(*r, 400,
                           "A request may not carry both Content-Length and Transfer-Encoding");
      if (what == kSlowBody) return errorAnswer(*r, 408, "The request body came too slowly");
      // The HTTP layer's refusal of a request's framing ("invalid Content-Length ..."): the
      // client's fault, not the host's.
      const std::string_view text(what.cStr(), what.size());
      if (text.find("Content-Length") != std::string_view::npos ||
          text.find("Transfer-Encoding") != std::string_view::npos)
        return errorAnswer(*r, 400, "The request is malformed");
    }
    // Anything else is the host's failure: the full description goes to the log, and the client
    // gets only a generic 500 when a response can still be sent.
    log(std::string("A request failed: ") + what.cStr());
    KJ_IF_MAYBE (r, response) {
      return errorAnswer(*r, 500, "The request failed");
    }
    return kj::READY_NOW;
  }
  // Reached when a request's promise completed without sending any answer.
  kj::Promise<void> handleNoResponse(kj::HttpService::Response& response) override {
    return errorAnswer(response, 500, "The request got no answer");
  }

  kj::Promise<void> serve(const std::string& peer, kj::HttpMethod method, kj::StringPtr url,
                          const kj::HttpHeaders& headers, kj::AsyncInputStream& body,
                          kj::HttpService::Response& response) {
    // Checked before the path, the headers or the body are looked at any further.
    if (headers.get(kj::HttpHeaderId::CONTENT_LENGTH) != nullptr &&
        headers.get(kj::HttpHeaderId::TRANSFER_ENCODING) != nullptr) {
      // Answered by the error handler, which closes the connection.
      return closingFailure(kAmbiguousFraming);
    }
    // Shared, because the body's continuation and dispatch's answer chain keep using the request
    // after serve has returned.
    auto request = std::make_shared<WebRequest>();
    request->method = kj::str(method).cStr();
    const std::string_view target(url.cStr(), url.size());
    const size_t question = target.find('?');
    // Only the part before '?' is percent-decoded as the path. A path that fails to decode,
    // contains a NUL byte, is empty or does not start with '/' is answered 400.
    auto path = percentDecode(target.substr(0, question), false);
    if (!path || path->find('\0') != std::string::npos || path->empty() || path->front() != '/')
      return send(response, WebResponse::error(400, "Bad path"), false);
    request->path = std::move(*path);
    if (question != std::string_view::npos)
      request->query = parseQuery(target.substr(question + 1));
    // A missing header reads as an empty string, so the router cannot tell an absent header from
    // an empty one.
    const auto header = [&headers](kj::HttpHeaderId id) {
      KJ_IF_MAYBE (value, headers.get(id)) {
        return std::string(value->cStr());
      }
      return std::string();
    };
    request->cookie = header(cookie);
    request->authorization = header(authorization);
    request->csrfToken = header(csrf);
    request->lastEventId = header(lastEventId);
    request->contentType = header(kj::HttpHeaderId::CONTENT_TYPE);
    request->host = header(kj::HttpHeaderId::HOST);
    // clientAddress decides, from the socket peer, X-Forwarded-For and the configured trusted
    // proxies, which address the throttling and the logs see.
    request->client = clientAddress(peer, header(forwardedFor), settings.trustedProxies);
    const bool head = method == kj::HttpMethod::HEAD;
    // GET and HEAD are dispatched without reading any body; only HEAD makes send leave the
    // answer's body out.
    if (method == kj::HttpMethod::GET || head) return dispatch(request, response, head);
    // A declared length over kMaxRequestBody is refused before any of the body is read.
    // canceledUploadGraceBytes in listen lets the client still receive this answer.
    KJ_IF_MAYBE (length, body.tryGetLength()) {
      if (*length > kMaxRequestBody)
        return send(response, WebResponse::error(413, "The request body is too large"), false);
    }
    // The body is bounded in time as the headers are: a client that sends a byte a minute
    // holds its connection no longer than kBodyTimeout.
    return timer()
        .timeoutAfter(kjDuration(kBodyTimeout), body.readAllText(kMaxRequestBody + 1))
        .then(
            [this, request, &response](kj::String text) -> kj::Promise<void> {
              // Reading asks for one byte more than the limit, so an oversized body without a
              // declared length shows up as a longer text. With a limit of N, a body of N+5 bytes
              // stops at N+1 bytes and is answered 413.
              if (text.size() > kMaxRequestBody)
                return send(response, WebResponse::error(413, "The request body is too large"),
                            false);
              request->body.assign(text.cStr(), text.size());
              return dispatch(request, response, false);
            },
            [this, &response](kj::Exception&& e) -> kj::Promise<void> {
              // The time-out: answered by the error handler, which closes the connection.
              if (e.getType() == kj::Exception::Type::OVERLOADED) return closingFailure(kSlowBody);
              return send(response, WebResponse::error(413, "The request body is too large"),
                          false);
            });
  }

  // Lets the router answer now or later: reply fulfills a kj promise, and the rest of the chain
  // sends whatever WebResponse arrives.
  kj::Promise<void> dispatch(std::shared_ptr<WebRequest> request,
                             kj::HttpService::Response& response, bool head) {
    auto answer = kj::newPromiseAndFulfiller<WebResponse>();
    // The answer may come later, from a fiber; a fulfiller whose request has gone does nothing.
    auto fulfiller =
        std::make_shared<kj::Own<kj::PromiseFulfiller<WebResponse>>>(kj::mv(answer.fulfiller));
    // A stream answered to this request ends with it, however it ends: its producer must not
    // fill it for no one (the client left before the answer came, the connection broke).
    auto streamOf = std::make_shared<std::weak_ptr<EventStream>>();
    // Only the first reply counts. A later reply, or one that comes after the request's promise
    // has gone, finds the fulfiller not waiting, and any stream it carries is closed at once so
    // that its producer stops.
    const Reply reply = [fulfiller, streamOf](WebResponse r) {
      // The stream is remembered weakly, so this record does not keep it alive once the response
      // chain drops it.
      if (r.stream) *streamOf = r.stream;
      if ((*fulfiller)->isWaiting()) {
        (*fulfiller)->fulfill(kj::mv(r));
      } else if (r.stream) {
        r.stream->close();
      }
    };
    // A handler that throws before returning is logged and answered 500. If it had already
    // replied, the waiting check drops the 500.
    try {
      router.handle(*request, reply);
    } catch (const std::exception& e) {
      log(std::string("A request to ") + request->path + " failed: " + e.what());
      reply(WebResponse::error(500, "The request failed"));
    }
    // The deferred close runs when this chain completes or is destroyed, e.g. when the connection
    // breaks or stop drops the connection tasks.
    return answer.promise
        .then([this, &response, head, request](WebResponse r) {
          return send(response, kj::mv(r), head);
        })
        .attach(kj::defer([streamOf] {
          if (auto stream = streamOf->lock()) stream->close();
        }));
  }

  kj::Promise<void> send(kj::HttpService::Response& response, WebResponse r, bool head) {
    // File answers are read only now; a file that cannot be read by then is answered 404 in the
    // API's error format.
    if (r.file) {
      auto content = readWholeFile(*r.file);
      if (!content) {
        r = WebResponse::error(404, "Not found");
      } else {
        r.body = std::move(*content);
        r.file.reset();
      }
    }
    kj::HttpHeaders headers(*table);
    // Every answer carries these headers. The response's own headers, such as Set-Cookie,
    // WWW-Authenticate or Retry-After, are added after them.
    headers.set(kj::HttpHeaderId::CONTENT_TYPE, kj::str(r.contentType.c_str()));
    headers.add("X-Content-Type-Options", "nosniff");
    headers.add("X-Frame-Options", "DENY");
    headers.add("Referrer-Policy", "no-referrer");
    headers.add("Content-Security-Policy", kContentSecurityPolicy);
    // The front end's files are checked again each time; nothing else is kept.
    headers.add("Cache-Control", r.cacheable ? "no-cache" : "no-store");
    for (auto& [name, value] : r.headers)
      headers.add(kj::str(name.c_str()), kj::str(value.c_str()));
    // Stream answers leave here before any size is fixed, and they are always sent with status
    // 200.
    if (r.stream) return stream(response, headers, r.stream, r.streamType);
    // For HEAD the body is dropped and the size announced is zero; an empty body needs no write.
    const uint64_t size = head ? 0 : r.body.size();
    auto out = response.send(r.status, statusText(r.status), headers, size);
    if (head || r.body.empty()) return kj::READY_NOW;
    // The body is copied into a kj string and attached, with the output stream, to the write, so
    // both live until the write completes.
    auto body = kj::heapString(r.body.data(), r.body.size());
    auto write = out->write(body.begin(), body.size());
    return write.attach(kj::mv(out), kj::mv(body));
  }

  // Sends the headers without a size, then pumps the EventStream until it ends; the stream's own
  // type replaces the content type set in send. Write failures, such as a client that left, are
  // swallowed here and never reach handleApplicationError.
  kj::Promise<void> stream(kj::HttpService::Response& response, kj::HttpHeaders& headers,
                           std::shared_ptr<EventStream> events, const std::string& type) {
    headers.set(kj::HttpHeaderId::CONTENT_TYPE, kj::str(type.c_str()));
    auto out = response.send(200, "OK", headers);
    // However the stream ends (the client leaves, the server stops), its producer is told.
    auto leave = kj::defer([events] { events->clientLeft(); });
    return pump(kj::mv(out), events).catch_([](kj::Exception&&) {}).attach(kj::mv(leave));
  }

  // Each pass takes everything pending. With text, it writes the text and starts the next pass
  // once the write completes. With nothing pending and the stream closed, it ends; otherwise it
  // waits for onReady and tries again.
  kj::Promise<void> pump(kj::Own<kj::AsyncOutputStream> out, std::shared_ptr<EventStream> events) {
    std::string text = events->take();
    if (!text.empty()) {
      auto bytes = kj::heapString(text.data(), text.size());
      auto write = out->write(bytes.begin(), bytes.size()).attach(kj::mv(bytes));
      // A reader that stops reading holds the write up; when its stream is closed meanwhile
      // (it fell behind, its session ended, the host stops) the write is given up, and with it
      // the connection.
      return write.then([]() { return false; })
          .exclusiveJoin(whenClosed(events).then([]() { return true; }))
          .then([this, out = kj::mv(out), events](bool givenUp) mutable -> kj::Promise<void> {
            // givenUp means the stream closed while the write was still pending; exclusiveJoin has
            // dropped that write, and with it the output stream.
            if (givenUp) return kj::READY_NOW;
            return pump(kj::mv(out), events);
          });
    }
    // Because take runs first, a closed stream ends only after its last pending text has been
    // written.
    if (events->closed()) return kj::READY_NOW;
    auto ready = kj::newPromiseAndFulfiller<void>();
    // The fulfiller is shared so that the onReady callback can hold it. The waiting check makes a
    // second notice, or one that comes after the promise is gone, do nothing.
    auto fulfiller = std::make_shared<kj::Own<kj::PromiseFulfiller<void>>>(kj::mv(ready.fulfiller));
    events->onReady([fulfiller] {
      if ((*fulfiller)->isWaiting()) (*fulfiller)->fulfill();
    });
    return ready.promise.then(
        [this, out = kj::mv(out), events]() mutable { return pump(kj::mv(out), events); });
  }

  // Resolves when the stream is closed.
  static kj::Promise<void> whenClosed(std::shared_ptr<EventStream> events) {
    // onReady also fires for new text, so each notice re-checks closed and waits again until the
    // stream really is closed.
    if (events->closed()) return kj::READY_NOW;
    auto ready = kj::newPromiseAndFulfiller<void>();
    auto fulfiller = std::make_shared<kj::Own<kj::PromiseFulfiller<void>>>(kj::mv(ready.fulfiller));
    events->onReady([fulfiller] {
      if ((*fulfiller)->isWaiting()) (*fulfiller)->fulfill();
    });
    return ready.promise.then([events] { return whenClosed(events); });
  }
};

namespace {

// One connection's service: it knows its client's address.
class ConnectionService final : public kj::HttpService {
 public:
  // The peer is fixed when the service is created for its connection, so every request on that
  // connection has the same socket address.
  ConnectionService(WebServer::Impl& server, std::string peer)
      : server_(server), peer_(std::move(peer)) {}

  kj::Promise<void> request(kj::HttpMethod method, kj::StringPtr url,
                            const kj::HttpHeaders& headers, kj::AsyncInputStream& body,
                            Response& response) override {
    return server_.serve(peer_, method, url, headers, body, response);
  }

 private:
  WebServer::Impl& server_;
  std::string peer_;
};

}  // namespace

WebServer::WebServer(HostServices& services, const Clock& clock, std::filesystem::path home,
                     WebSettings settings)
    : impl_(std::make_unique<Impl>(services, clock, std::move(home), std::move(settings))) {}

// Stops first, so that no connection, accept loop or timer callback outlives the Impl it points
// to.
WebServer::~WebServer() {
  stop();
}

HostWindows& WebServer::windows() {
  return impl_->desk;
}

// The address must be a literal IPv4 or IPv6 address without brackets, as parseListenAddress
// yields. Anything else raises kErrInvalidCall, and a failure to bind raises kErrPathFileAccess
// with kj's description.
std::string WebServer::listen() {
  Impl& s = *impl_;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (::inet_pton(AF_INET, s.settings.address.c_str(),
                  &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(s.settings.port);
    length = sizeof v4;
  } else if (::inet_pton(AF_INET6, s.settings.address.c_str(),
                         &reinterpret_cast<sockaddr_in6&>(address).sin6_addr) == 1) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(s.settings.port);
    length = sizeof v6;
  } else {
    raiseError(kErrInvalidCall, "Not an address to listen on: " + s.settings.address);
  }
  auto& io = s.services.eventLoop().asyncIo();
  try {
    auto network = io.provider->getNetwork().getSockaddr(&address, length);
    s.receiver = network->listen();
  } catch (const kj::Exception& e) {
    raiseError(kErrPathFileAccess, "Cannot listen on " + s.settings.address + ":" +
                                       std::to_string(s.settings.port) + ": " +
                                       e.getDescription().cStr());
  }
  // The lambdas below keep a raw pointer to Impl. stop drops the accept loop, the connection tasks
  // and the server that hold them.
  Impl* impl = impl_.get();
  kj::HttpServerSettings httpSettings;
  httpSettings.headerTimeout = kjDuration(kHeaderTimeout);
  // A body refused for its size is still read for a moment (a megabyte at most), so that the
  // client, still sending it, gets the answer rather than a reset connection.
  httpSettings.canceledUploadGraceBytes = 1 << 20;
  // Impl answers kj's protocol and application errors in the API's format.
  httpSettings.errorHandler = *impl;
  s.server = kj::heap<kj::HttpServer>(
      s.timer(), *s.table,
      [impl](kj::AsyncIoStream& connection) {
        return kj::Own<kj::HttpService>(kj::heap<ConnectionService>(*impl, peerOf(connection)));
      },
      httpSettings);
  s.connectionTasks = kj::heap<kj::TaskSet>(*impl);
  s.accepting = std::make_unique<AcceptLoop>(
      *s.receiver, s.timer(),
      [impl](kj::Own<kj::AsyncIoStream> connection) { impl->connected(kj::mv(connection)); },
      [impl](const std::string& m) { impl->log(m); });
  // Sweeping starts only once the server listens.
  s.scheduleSweep();
  // Windows and message boxes of the plug-in and the servers now have pages to show them.
  s.services.hostObject().setWindows(&s.desk);
  // An IPv6 address is bracketed before the port: "::1" on port 8080 gives "[::1]:8080". The port
  // comes from the receiver, so a configured port 0 reports the one the system chose. The guard
  // keeps this text as its address.
  const std::string host = s.settings.address.find(':') != std::string::npos
                               ? "[" + s.settings.address + "]"
                               : s.settings.address;
  const std::string listening = host + ":" + std::to_string(s.receiver->getPort());
  s.guard.setAddress(listening);
  return listening;
}

size_t WebServer::connections() const {
  // Counts the connections the limiter holds a slot for, that is, those being served.
  return impl_->limiter.open();
}

// The order matters. Windows lose their pages first, and open streams are closed so that their
// producers stop. No further sweep or accept can happen after that. Only then are the connection
// tasks destroyed, cancelling the requests in flight, and after them the server and receiver they
// listened through.
void WebServer::stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  s.services.hostObject().setWindows(nullptr);
  s.api.closeStreams();
  s.desk.closeStreams();
  s.live.closeStreams();
  s.sweepTimer.stop();
  s.accepting.reset();
  // Ends every connection, and with them the requests still open.
  s.connectionTasks = nullptr;
  s.server = nullptr;
  s.receiver = nullptr;
}

}  // namespace sw::web
