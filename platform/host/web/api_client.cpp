/*
 * Wraps a KJ HTTP client in an async I/O context of its own, so that blocking calls can wait on
 * its promises. request() and stream() both go through Impl::send, which builds the headers,
 * writes the body and waits for the response head. Each wait goes through waitUntil, which races
 * the promise against a timer and turns a missed deadline into std::runtime_error naming the
 * bound. request() uses one deadline for the whole exchange, while stream() sets a fresh deadline
 * for each read.
 */
#include "platform/host/web/api_client.h"

#include <kj/async-io.h>
#include <kj/compat/http.h>
#include <kj/debug.h>

#include <cctype>
#include <stdexcept>

namespace sw::web {

// The lookup is exact, so the name must be lower case, as copyHeaders stores it; for a repeated
// header it gives one of its values, and for a missing one it gives an empty string.
std::string ApiResponse::header(const std::string& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  return it == headers.end() ? std::string() : it->second;
}

struct ApiClient::Impl {
  Impl(std::string address, std::chrono::milliseconds bound)
      : address(std::move(address)),
        bound(bound),
        io(kj::setupAsyncIo()),
        client(kj::newHttpClient(io.provider->getTimer(), table, io.provider->getNetwork(),
                                 nullptr)) {}

  std::string address;
  std::chrono::milliseconds bound;
  // table and io are declared before client, which is built from both, so they exist before it and
  // are destroyed after it.
  kj::HttpHeaderTable table;
  kj::AsyncIoContext io;
  kj::Own<kj::HttpClient> client;

  kj::TimePoint deadlineAfter(std::chrono::milliseconds d) {
    return io.provider->getTimer().now() + d.count() * kj::MILLISECONDS;
  }
  // Waits for `promise` until `deadline`; raises std::runtime_error at the deadline.
  template <typename T>
  T waitUntil(kj::TimePoint deadline, kj::Promise<T>&& promise, std::chrono::milliseconds d) {
    bool late = false;
    // exclusiveJoin keeps whichever promise finishes first and cancels the other; `late` tells a
    // timer win apart from any other KJ failure.
    auto bounded = promise.exclusiveJoin(
        io.provider->getTimer().atTime(deadline).then([&late]() -> kj::Promise<T> {
          late = true;
          return KJ_EXCEPTION(OVERLOADED, "no answer in time");
        }));
    try {
      return bounded.wait(io.waitScope);
    } catch (const kj::Exception&) {
      if (late) {
        // A bound in whole seconds is written in seconds: 300000 ms gives "300 s" and 300 ms gives
        // "300 ms".
        throw std::runtime_error("The host at " + address + " did not answer within " +
                                 (d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s"
                                                        : std::to_string(d.count()) + " ms"));
      }
      // Other KJ exceptions are rethrown unchanged, for the caller's own catch to word them.
      throw;
    }
  }

  kj::HttpClient::Response send(std::string_view method, std::string_view path,
                                std::string_view body, const Headers& extra, kj::TimePoint deadline,
                                std::chrono::milliseconds d) {
    kj::HttpMethod m = kj::HttpMethod::GET;
    auto parsed = kj::tryParseHttpMethod(kj::str(std::string(method).c_str()));
    // An unknown method is refused before anything is sent.
    if (parsed == nullptr) throw std::runtime_error("Not an HTTP method: " + std::string(method));
    KJ_IF_MAYBE (known, parsed) {
      m = *known;
    }
    kj::HttpHeaders headers(table);
    for (const auto& [name, value] : extra)
      headers.add(kj::str(name.c_str()), kj::str(value.c_str()));
    if (!body.empty()) headers.set(kj::HttpHeaderId::CONTENT_TYPE, "application/json");
    const std::string url = "http://" + address + std::string(path);
    try {
      // GET and HEAD declare no body length; other methods declare body.size(), which is 0 for an
      // empty body.
      const bool hasBody = m != kj::HttpMethod::GET && m != kj::HttpMethod::HEAD;
      auto request = client->request(m, kj::str(url.c_str()), headers,
                                     hasBody ? kj::Maybe<uint64_t>(body.size()) : nullptr);
      if (hasBody && !body.empty()) {
        try {
          waitUntil(deadline, request.body->write(body.data(), body.size()), d);
        } catch (const kj::Exception&) {
          // The host may answer (a body too large) before it has taken the whole body.
        }
      }
      // Releasing the body stream marks the request body as complete before the response is
      // awaited.
      request.body = nullptr;
      return waitUntil(deadline, kj::mv(request.response), d);
    } catch (const kj::Exception& e) {
      throw std::runtime_error("Cannot reach the host at " + address + ": " +
                               e.getDescription().cStr());
    }
  }

  static void copyHeaders(const kj::HttpHeaders& from, ApiResponse& to) {
    from.forEach([&to](kj::StringPtr name, kj::StringPtr value) {
      // Names are lower-cased so that header() can look them up; emplace into the multimap keeps
      // repeated names.
      std::string lower(name.cStr());
      for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      to.headers.emplace(std::move(lower), value.cStr());
    });
  }
};

ApiClient::ApiClient(std::string address, std::chrono::milliseconds bound)
    : impl_(std::make_unique<Impl>(std::move(address), bound)) {}

ApiClient::~ApiClient() = default;

ApiResponse ApiClient::request(std::string_view method, std::string_view path,
                               std::string_view body, const Headers& headers,
                               std::optional<std::chrono::milliseconds> bound) {
  const auto d = bound.value_or(impl_->bound);
  // One deadline covers the connection, the sending, and the reading of the whole body.
  const kj::TimePoint deadline = impl_->deadlineAfter(d);
  auto response = impl_->send(method, path, body, headers, deadline, d);
  ApiResponse out;
  out.status = response.statusCode;
  Impl::copyHeaders(*response.headers, out);
  try {
    auto text = impl_->waitUntil(deadline, response.body->readAllText(), d);
    out.body.assign(text.cStr(), text.size());
  } catch (const kj::Exception& e) {
    throw std::runtime_error(std::string("The host's answer broke off: ") +
                             e.getDescription().cStr());
  }
  return out;
}

int ApiClient::stream(std::string_view path, const Headers& headers,
                      const std::function<bool(std::string_view)>& chunk) {
  // The connection and the response head must come within the bound.
  auto response =
      impl_->send("GET", path, {}, headers, impl_->deadlineAfter(impl_->bound), impl_->bound);
  // tryRead with a minimum of 1 returns as soon as any bytes arrive, so chunk sees the data
  // without waiting for the buffer to fill.
  char buffer[4096];
  try {
    for (;;) {
      // A stream that stays silent longer than the bound has lost its host.
      const size_t n =
          impl_->waitUntil(impl_->deadlineAfter(impl_->bound),
                           response.body->tryRead(buffer, 1, sizeof buffer), impl_->bound);
      // A read of 0 bytes is the end of the body.
      if (n == 0 || !chunk(std::string_view(buffer, n))) break;
    }
  } catch (const kj::Exception&) {
    // The host went away: the stream has ended.
  }
  // The status of the response head, given however the body ended.
  return response.statusCode;
}

}  // namespace sw::web
