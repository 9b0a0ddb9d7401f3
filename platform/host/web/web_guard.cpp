/*
 * Decides who may use the web interface: each request is signed in either by a bearer token
 * checked against the token file or by a session cookie, and changes by a session must also carry
 * its CSRF token. Logins go through a per-key throttle, are checked by the LoginWork and answer
 * through a callback. A successful login stamps the admin password hash, and a later change of
 * that hash ends every session. Event streams are bound to what signed them in, and closeStreams
 * ends them when that no longer holds; sweep does this on a timer.
 */
#include "platform/host/web/web_guard.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/json_text.h"

namespace sw::web {

WebGuard::WebGuard(const Clock& clock, SecretFiles files, double idleSeconds, Log log,
                   ThrottleBounds throttle, std::unique_ptr<LoginWork> work)
    : files_(std::move(files)),
      log_(std::move(log)),
      sessions_(clock, idleSeconds),
      throttle_(clock, throttle),
      browsers_(files_.knownBrowsers),
      work_(work ? std::move(work) : inlineLoginWork()) {}

// Pending login callbacks hold only a weak_ptr to alive_, which is destroyed with the guard, so a
// check finishing after the guard is gone does nothing.
WebGuard::~WebGuard() {
  *alive_ = false;
}

void WebGuard::say(const std::string& message) const {
  if (log_) log_(message);
}

std::optional<Caller> WebGuard::signedIn(const WebRequest& request) {
  constexpr std::string_view kBearer = "Bearer ";
  // The header must be longer than "Bearer ", so "Bearer " with no token is never checked against
  // the file.
  if (request.authorization.size() > kBearer.size() &&
      request.authorization.compare(0, kBearer.size(), kBearer) == 0) {
    // Read each time: a token replaced in the file takes effect at once.
    if (tokenStillValid(request.authorization.substr(kBearer.size())))
      return Caller{Caller::By::Token, {}, {}};
    // A Bearer header that fails is refused outright; it never falls back to the session cookie.
    return std::nullopt;
  }
  const std::string id = cookieValue(request.cookie, kSessionCookie);
  if (id.empty()) return std::nullopt;
  // Runs before the lookup, so a session made with a password that has since changed is already
  // gone when it is looked up.
  checkPassword();
  const Session* session = sessions_.find(id);
  if (!session) return std::nullopt;
  return Caller{Caller::By::Session, session->csrf, session->id};
}

bool WebGuard::tokenStillValid(const std::string& token) const {
  const auto kept = readSecretFile(files_.apiToken);
  return kept && usableToken(*kept) && sameSecret(*kept, token);
}

bool WebGuard::changesState(const WebRequest& request) {
  return request.method != "GET" && request.method != "HEAD";
}

bool WebGuard::csrfPasses(const WebRequest& request, const Caller& caller) {
  if (!changesState(request) || caller.by == Caller::By::Token) return true;
  return sameSecret(caller.csrf, request.csrfToken);
}

void WebGuard::checkPassword() {
  // Nothing to end and no stamp to compare, so the password file is not read at all.
  if (sessions_.size() == 0 && !passwordStamp_) return;
  const auto hash = readSecretFile(files_.adminPassword);
  // An unreadable file also ends the sessions, because only a readable hash equal to the stamp
  // returns here.
  if (hash && passwordStamp_ && *hash == *passwordStamp_) return;
  if (sessions_.size() > 0) say("The admin password has changed: every session ends");
  endSessions();
  // With no stamp and no sessions left, later calls return early until a login sets the stamp
  // again.
  passwordStamp_.reset();
}

void WebGuard::endSessions() {
  sessions_.endAll();
  closeStreams([](const BoundStream& b) { return b.by == Caller::By::Session; });
}

void WebGuard::login(const WebRequest& request, Reply reply) {
  std::string password;
  try {
    const auto body = nlohmann::json::parse(request.body);
    password = body.at("password").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return reply(WebResponse::error(400, "The login takes {\"password\": \"...\"}"));
  }
  // A browser that signed in before tries on its own account, whatever others did from its
  // address; any other try counts for the address.
  const auto browser = browsers_.keyOf(cookieValue(request.cookie, kBrowserCookie));
  const std::string key = browser ? *browser : request.client;
  // A key with a check still under way is refused too, so one key cannot run parallel guesses
  // while its earlier failures are not yet counted.
  if (const double wait = throttle_.secondsToWait(key); wait > 0 || checking_.count(key)) {
    auto r = WebResponse::error(429, "Too many failed logins: try again later");
    // Example: a wait of 2.0004 s gives ceil(1.9994) = 2; a wait of 0 while a check runs gives
    // max(1, 0) = 1.
    const int seconds = std::max(1, static_cast<int>(std::ceil(wait - 0.001)));
    r.headers.push_back({"Retry-After", std::to_string(seconds)});
    return reply(std::move(r));
  }
  // A missing password file gives "", which finishLogin always refuses, whatever the check says.
  const std::string hash = readSecretFile(files_.adminPassword).value_or("");
  std::weak_ptr<bool> alive = alive_;
  const std::string client = request.client;
  const bool known = browser.has_value();
  // Inserted before the check starts, because inline work may call back, and erase the key, before
  // check returns.
  checking_.insert(key);
  const bool started = work_->check(
      hash, std::move(password),
      [this, alive, key, known, client, hash, reply](bool matches) {
        if (!alive.lock()) return;
        checking_.erase(key);
        reply(finishLogin(matches, key, known, client, hash));
      },
      known ? LoginWork::From::KnownBrowser : LoginWork::From::Anyone);
  if (!started) {
    checking_.erase(key);
    auto r = WebResponse::error(503, "The host is checking other logins: try again in a moment");
    r.headers.push_back({"Retry-After", "1"});
    reply(std::move(r));
  }
}

WebResponse WebGuard::finishLogin(bool matches, const std::string& key, bool knownBrowser,
                                  const std::string& client, const std::string& hash) {
  // Each failure, the empty-hash case included, is counted against the browser or address key
  // chosen in login.
  if (!matches || hash.empty()) {
    throttle_.failed(key);
    say("Web login refused (wrong password) for the client " + client +
        (knownBrowser ? " (a browser that has signed in before)" : ""));
    return WebResponse::error(401, "Wrong password");
  }
  throttle_.succeeded(key);
  // Sessions of an earlier password end when a login shows that it has changed.
  if (!passwordStamp_ || *passwordStamp_ != hash) {
    endSessions();
    passwordStamp_ = hash;
  }
  const Session& session = sessions_.create();
  say("Web login of the admin from the client " + client);
  auto r =
      WebResponse::json(200, jsonText(nlohmann::json{{"user", "admin"}, {"csrf", session.csrf}}));
  r.headers.push_back({"Set-Cookie", sessionCookie(session.id)});
  // Only a browser without a known cookie gets one; after that, its own failures are throttled
  // apart from its address.
  if (!knownBrowser) r.headers.push_back({"Set-Cookie", browserCookie(browsers_.add())});
  return r;
}

WebResponse WebGuard::logout(const WebRequest& request) {
  const std::string id = cookieValue(request.cookie, kSessionCookie);
  // Runs even for an empty id; streams are closed only for a real one, so that no other session's
  // streams match.
  sessions_.end(id);
  if (!id.empty())
    closeStreams(
        [&id](const BoundStream& b) { return b.by == Caller::By::Session && b.session == id; });
  auto r = WebResponse::json(200, "{}");
  r.headers.push_back({"Set-Cookie", endedSessionCookie()});
  return r;
}

WebResponse WebGuard::identity(const WebRequest& request) const {
  const std::string challenge = request.param("challenge");
  const bool hex = std::all_of(challenge.begin(), challenge.end(),
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  // The challenge must be 16 to 128 characters, all of them hex digits.
  if (challenge.size() < 16 || challenge.size() > 128 || !hex)
    return WebResponse::error(400, "challenge is 16 to 128 hexadecimal digits");
  const auto token = readSecretFile(files_.apiToken);
  // address_ stays empty until setAddress, and the proof names it, so until then the answer is
  // 503.
  if (!token || !usableToken(*token) || address_.empty())
    return WebResponse::error(503, "The host has no API token");
  return WebResponse::json(
      200, jsonText(nlohmann::json{{"proof", identityProof(*token, address_, challenge)}}));
}

void WebGuard::bindStream(const Caller& caller, const std::shared_ptr<EventStream>& stream) {
  // Pruning on each bind keeps the list from growing with streams that have already gone.
  std::erase_if(streams_, [](const BoundStream& b) { return b.stream.expired(); });
  BoundStream bound{stream, caller.by, caller.session, {}};
  // Records the token as the file holds it now ("" if unreadable); sweep closes the stream once
  // the file differs.
  if (caller.by == Caller::By::Token) bound.token = readSecretFile(files_.apiToken).value_or("");
  streams_.push_back(std::move(bound));
}

void WebGuard::sweep() {
  // Runs first, so that sessions ended by a password change already read as not live below.
  checkPassword();
  const auto token = readSecretFile(files_.apiToken);
  closeStreams([&](const BoundStream& b) {
    if (b.by == Caller::By::Session) return !sessions_.live(b.session);
    return !token || !usableToken(*token) || !sameSecret(*token, b.token);
  });
}

void WebGuard::closeStreams(const std::function<bool(const BoundStream&)>& which) {
  std::vector<std::shared_ptr<EventStream>> ending;
  std::erase_if(streams_, [&](const BoundStream& b) {
    auto stream = b.stream.lock();
    // Streams already gone or closed are dropped from the list whatever `which` says.
    if (!stream || stream->closed()) return true;
    if (!which(b)) return false;
    ending.push_back(std::move(stream));
    return true;
  });
  // Closed after the list is settled: a stream's end may open or bind others.
  for (auto& stream : ending)
    stream->close();
}

}  // namespace sw::web
