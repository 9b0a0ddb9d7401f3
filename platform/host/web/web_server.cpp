#include "platform/host/web/web_server.h"

#include <arpa/inet.h>
#include <kj/async-io.h>
#include <kj/async-unix.h>
#include <kj/compat/http.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/atomic_file.h"
#include "common/automation_error.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_object.h"
#include "platform/host/web/live_view.h"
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
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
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

struct WebServer::Impl {
  Impl(HostServices& services, const Clock& clock, std::filesystem::path home, WebSettings settings)
      : services(services),
        home(std::move(home)),
        settings(std::move(settings)),
        guard(clock, SecretFiles(this->home), this->settings.idleMinutes * 60,
              [this](const std::string& m) { log(m); }),
        router(guard, this->settings.root),
        api(services, guard, router, this->home, this->settings.root, clock),
        desk(services, router, this->home, this->settings.root),
        live(services, router, this->home) {
    kj::HttpHeaderTable::Builder builder;
    cookie = builder.add("Cookie");
    authorization = builder.add("Authorization");
    csrf = builder.add("X-CSRF-Token");
    lastEventId = builder.add("Last-Event-ID");
    table = builder.build();
  }

  HostServices& services;
  std::filesystem::path home;
  WebSettings settings;
  WebGuard guard;
  WebRouter router;
  WebApi api;
  WindowDesk desk;
  LiveView live;
  kj::HttpHeaderId cookie = kj::HttpHeaderId::HOST, authorization = kj::HttpHeaderId::HOST,
                   csrf = kj::HttpHeaderId::HOST, lastEventId = kj::HttpHeaderId::HOST;
  kj::Own<kj::HttpHeaderTable> table;
  kj::Own<kj::HttpServer> server;
  kj::Own<kj::ConnectionReceiver> receiver;
  kj::Promise<void> listening = nullptr;
  bool stopped = false;

  void log(const std::string& message) { services.hostObject().writelog(kLogType, message); }

  kj::Promise<void> serve(std::string client, kj::HttpMethod method, kj::StringPtr url,
                          const kj::HttpHeaders& headers, kj::AsyncInputStream& body,
                          kj::HttpService::Response& response) {
    auto request = std::make_shared<WebRequest>();
    request->method = kj::str(method).cStr();
    request->client = std::move(client);
    const std::string_view target(url.cStr(), url.size());
    const size_t question = target.find('?');
    auto path = percentDecode(target.substr(0, question), false);
    if (!path || path->find('\0') != std::string::npos || path->empty() || path->front() != '/')
      return send(response, WebResponse::error(400, "Bad path"), false);
    request->path = std::move(*path);
    if (question != std::string_view::npos)
      request->query = parseQuery(target.substr(question + 1));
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
    const bool head = method == kj::HttpMethod::HEAD;
    if (method == kj::HttpMethod::GET || head) return dispatch(request, response, head);
    KJ_IF_MAYBE (length, body.tryGetLength()) {
      if (*length > kMaxRequestBody)
        return send(response, WebResponse::error(413, "The request body is too large"), false);
    }
    return body.readAllText(kMaxRequestBody + 1)
        .then(
            [this, request, &response](kj::String text) -> kj::Promise<void> {
              if (text.size() > kMaxRequestBody)
                return send(response, WebResponse::error(413, "The request body is too large"),
                            false);
              request->body.assign(text.cStr(), text.size());
              return dispatch(request, response, false);
            },
            [this, &response](kj::Exception&&) {
              return send(response, WebResponse::error(413, "The request body is too large"),
                          false);
            });
  }

  kj::Promise<void> dispatch(std::shared_ptr<WebRequest> request,
                             kj::HttpService::Response& response, bool head) {
    auto answer = kj::newPromiseAndFulfiller<WebResponse>();
    // The answer may come later, from a fiber; a fulfiller whose request has gone does nothing.
    auto fulfiller =
        std::make_shared<kj::Own<kj::PromiseFulfiller<WebResponse>>>(kj::mv(answer.fulfiller));
    const Reply reply = [fulfiller](WebResponse r) {
      if ((*fulfiller)->isWaiting()) (*fulfiller)->fulfill(kj::mv(r));
    };
    try {
      router.handle(*request, reply);
    } catch (const std::exception& e) {
      log(std::string("A request to ") + request->path + " failed: " + e.what());
      reply(WebResponse::error(500, "The request failed"));
    }
    return answer.promise.then([this, &response, head, request](WebResponse r) {
      return send(response, kj::mv(r), head);
    });
  }

  kj::Promise<void> send(kj::HttpService::Response& response, WebResponse r, bool head) {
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
    headers.set(kj::HttpHeaderId::CONTENT_TYPE, kj::str(r.contentType.c_str()));
    headers.add("X-Content-Type-Options", "nosniff");
    headers.add("X-Frame-Options", "DENY");
    headers.add("Referrer-Policy", "no-referrer");
    headers.add("Content-Security-Policy", kContentSecurityPolicy);
    // The front end's files are checked again each time; nothing else is kept.
    headers.add("Cache-Control", r.cacheable ? "no-cache" : "no-store");
    for (auto& [name, value] : r.headers)
      headers.add(kj::str(name.c_str()), kj::str(value.c_str()));
    if (r.stream) return stream(response, headers, r.stream, r.streamType);
    const uint64_t size = head ? 0 : r.body.size();
    auto out = response.send(r.status, statusText(r.status), headers, size);
    if (head || r.body.empty()) return kj::READY_NOW;
    auto body = kj::heapString(r.body.data(), r.body.size());
    auto write = out->write(body.begin(), body.size());
    return write.attach(kj::mv(out), kj::mv(body));
  }

  kj::Promise<void> stream(kj::HttpService::Response& response, kj::HttpHeaders& headers,
                           std::shared_ptr<EventStream> events, const std::string& type) {
    headers.set(kj::HttpHeaderId::CONTENT_TYPE, kj::str(type.c_str()));
    auto out = response.send(200, "OK", headers);
    // However the stream ends (the client leaves, the server stops), its producer is told.
    auto leave = kj::defer([events] { events->clientLeft(); });
    return pump(kj::mv(out), events).catch_([](kj::Exception&&) {}).attach(kj::mv(leave));
  }

  kj::Promise<void> pump(kj::Own<kj::AsyncOutputStream> out, std::shared_ptr<EventStream> events) {
    std::string text = events->take();
    if (!text.empty()) {
      auto bytes = kj::heapString(text.data(), text.size());
      auto write = out->write(bytes.begin(), bytes.size()).attach(kj::mv(bytes));
      return write.then(
          [this, out = kj::mv(out), events]() mutable { return pump(kj::mv(out), events); });
    }
    if (events->closed()) return kj::READY_NOW;
    auto ready = kj::newPromiseAndFulfiller<void>();
    auto fulfiller = std::make_shared<kj::Own<kj::PromiseFulfiller<void>>>(kj::mv(ready.fulfiller));
    events->onReady([fulfiller] {
      if ((*fulfiller)->isWaiting()) (*fulfiller)->fulfill();
    });
    return ready.promise.then(
        [this, out = kj::mv(out), events]() mutable { return pump(kj::mv(out), events); });
  }
};

namespace {

// One connection's service: it knows its client's address.
class ConnectionService final : public kj::HttpService {
 public:
  ConnectionService(WebServer::Impl& server, std::string client)
      : server_(server), client_(std::move(client)) {}

  kj::Promise<void> request(kj::HttpMethod method, kj::StringPtr url,
                            const kj::HttpHeaders& headers, kj::AsyncInputStream& body,
                            Response& response) override {
    return server_.serve(client_, method, url, headers, body, response);
  }

 private:
  WebServer::Impl& server_;
  std::string client_;
};

}  // namespace

WebServer::WebServer(HostServices& services, const Clock& clock, std::filesystem::path home,
                     WebSettings settings)
    : impl_(std::make_unique<Impl>(services, clock, std::move(home), std::move(settings))) {}

WebServer::~WebServer() {
  stop();
}

HostWindows& WebServer::windows() {
  return impl_->desk;
}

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
  Impl* impl = impl_.get();
  kj::HttpServerSettings httpSettings;
  // A body refused for its size is still read for a moment (a megabyte at most), so that the
  // client, still sending it, gets the answer rather than a reset connection.
  httpSettings.canceledUploadGraceBytes = 1 << 20;
  s.server = kj::heap<kj::HttpServer>(
      io.provider->getTimer(), *s.table,
      [impl](kj::AsyncIoStream& connection) {
        sockaddr_storage peer{};
        kj::uint size = sizeof peer;
        std::string client;
        try {
          connection.getpeername(reinterpret_cast<sockaddr*>(&peer), &size);
          client = addressText(peer);
        } catch (const kj::Exception&) {
        }
        return kj::Own<kj::HttpService>(kj::heap<ConnectionService>(*impl, client));
      },
      httpSettings);
  s.listening = s.server->listenHttp(*s.receiver).eagerlyEvaluate([impl](kj::Exception&& e) {
    impl->log(std::string("The web server stopped listening: ") + e.getDescription().cStr());
  });
  // Windows and message boxes of the plug-in and the servers now have pages to show them.
  s.services.hostObject().setWindows(&s.desk);
  const std::string host = s.settings.address.find(':') != std::string::npos
                               ? "[" + s.settings.address + "]"
                               : s.settings.address;
  return host + ":" + std::to_string(s.receiver->getPort());
}

void WebServer::stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  s.services.hostObject().setWindows(nullptr);
  s.api.closeStreams();
  s.desk.closeStreams();
  s.live.closeStreams();
  s.listening = nullptr;
  // Ends every connection, and with them the requests still open.
  s.server = nullptr;
  s.receiver = nullptr;
}

}  // namespace sw::web
