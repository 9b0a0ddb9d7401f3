#include "platform/host/web/web_guard.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace sw::web {

WebGuard::WebGuard(const Clock& clock, SecretFiles files, double idleSeconds, Log log,
                   ThrottleBounds throttle)
    : files_(std::move(files)),
      log_(std::move(log)),
      sessions_(clock, idleSeconds),
      throttle_(clock, throttle) {}

std::optional<Caller> WebGuard::signedIn(const WebRequest& request) {
  constexpr std::string_view kBearer = "Bearer ";
  if (request.authorization.size() > kBearer.size() &&
      request.authorization.compare(0, kBearer.size(), kBearer) == 0) {
    // Read each time: a token replaced in the file takes effect at once.
    const auto token = readSecretFile(files_.apiToken);
    if (token && sameSecret(*token, std::string_view(request.authorization).substr(kBearer.size())))
      return Caller{Caller::By::Token, {}};
    return std::nullopt;
  }
  const Session* session = sessions_.find(cookieValue(request.cookie, kSessionCookie));
  if (!session) return std::nullopt;
  return Caller{Caller::By::Session, session->csrf};
}

bool WebGuard::changesState(const WebRequest& request) {
  return request.method != "GET" && request.method != "HEAD";
}

bool WebGuard::csrfPasses(const WebRequest& request, const Caller& caller) {
  if (!changesState(request) || caller.by == Caller::By::Token) return true;
  return sameSecret(caller.csrf, request.csrfToken);
}

WebResponse WebGuard::login(const WebRequest& request) {
  if (const double wait = throttle_.secondsToWait(request.client); wait > 0) {
    auto r = WebResponse::error(429, "Too many failed logins: try again later");
    r.headers.push_back({"Retry-After", std::to_string(static_cast<int>(std::ceil(wait - 0.001)))});
    return r;
  }
  std::string password;
  try {
    const auto body = nlohmann::json::parse(request.body);
    password = body.at("password").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return WebResponse::error(400, "The login takes {\"password\": \"...\"}");
  }
  const auto hash = readSecretFile(files_.adminPassword);
  if (!hash || !passwordMatches(*hash, password)) {
    throttle_.failed(request.client);
    log_("Web login refused (wrong password) for the client " + request.client);
    return WebResponse::error(401, "Wrong password");
  }
  throttle_.succeeded(request.client);
  const Session& session = sessions_.create();
  log_("Web login of the admin from the client " + request.client);
  auto r = WebResponse::json(200, nlohmann::json{{"user", "admin"}, {"csrf", session.csrf}}.dump());
  r.headers.push_back({"Set-Cookie", sessionCookie(session.id)});
  return r;
}

WebResponse WebGuard::logout(const WebRequest& request) {
  sessions_.end(cookieValue(request.cookie, kSessionCookie));
  auto r = WebResponse::json(200, "{}");
  r.headers.push_back({"Set-Cookie", endedSessionCookie()});
  return r;
}

}  // namespace sw::web
