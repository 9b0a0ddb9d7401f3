#include "platform/host/web/api_client.h"

#include <kj/async-io.h>
#include <kj/compat/http.h>

#include <cctype>
#include <stdexcept>

namespace sw::web {

std::string ApiResponse::header(const std::string& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  return it == headers.end() ? std::string() : it->second;
}

struct ApiClient::Impl {
  explicit Impl(std::string address)
      : address(std::move(address)),
        io(kj::setupAsyncIo()),
        client(kj::newHttpClient(io.provider->getTimer(), table, io.provider->getNetwork(),
                                 nullptr)) {}

  std::string address;
  kj::HttpHeaderTable table;
  kj::AsyncIoContext io;
  kj::Own<kj::HttpClient> client;

  kj::HttpClient::Response send(std::string_view method, std::string_view path,
                                std::string_view body, const Headers& extra) {
    kj::HttpMethod m = kj::HttpMethod::GET;
    auto parsed = kj::tryParseHttpMethod(kj::str(std::string(method).c_str()));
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
      const bool hasBody = m != kj::HttpMethod::GET && m != kj::HttpMethod::HEAD;
      auto request = client->request(m, kj::str(url.c_str()), headers,
                                     hasBody ? kj::Maybe<uint64_t>(body.size()) : nullptr);
      if (hasBody && !body.empty()) {
        try {
          request.body->write(body.data(), body.size()).wait(io.waitScope);
        } catch (const kj::Exception&) {
          // The host may answer (a body too large) before it has taken the whole body.
        }
      }
      request.body = nullptr;
      return request.response.wait(io.waitScope);
    } catch (const kj::Exception& e) {
      throw std::runtime_error("Cannot reach the host at " + address + ": " +
                               e.getDescription().cStr());
    }
  }

  static void copyHeaders(const kj::HttpHeaders& from, ApiResponse& to) {
    from.forEach([&to](kj::StringPtr name, kj::StringPtr value) {
      std::string lower(name.cStr());
      for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      to.headers.emplace(std::move(lower), value.cStr());
    });
  }
};

ApiClient::ApiClient(std::string address) : impl_(std::make_unique<Impl>(std::move(address))) {}

ApiClient::~ApiClient() = default;

ApiResponse ApiClient::request(std::string_view method, std::string_view path,
                               std::string_view body, const Headers& headers) {
  auto response = impl_->send(method, path, body, headers);
  ApiResponse out;
  out.status = response.statusCode;
  Impl::copyHeaders(*response.headers, out);
  try {
    auto text = response.body->readAllText().wait(impl_->io.waitScope);
    out.body.assign(text.cStr(), text.size());
  } catch (const kj::Exception& e) {
    throw std::runtime_error(std::string("The host's answer broke off: ") +
                             e.getDescription().cStr());
  }
  return out;
}

int ApiClient::stream(std::string_view path, const Headers& headers,
                      const std::function<bool(std::string_view)>& chunk) {
  auto response = impl_->send("GET", path, {}, headers);
  char buffer[4096];
  try {
    for (;;) {
      const size_t n = response.body->tryRead(buffer, 1, sizeof buffer).wait(impl_->io.waitScope);
      if (n == 0 || !chunk(std::string_view(buffer, n))) break;
    }
  } catch (const kj::Exception&) {
    // The host went away: the stream has ended.
  }
  return response.statusCode;
}

}  // namespace sw::web
