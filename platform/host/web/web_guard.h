// Who may use the web interface and the API: the admin, signed in with the password (a session
// cookie, with a CSRF token for every change) or with the bearer token of the home's token file,
// on a name the web interface answers to. Each decision is made here once: the router calls
// these for every request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/automation_date.h"
#include "platform/host/web/known_browsers.h"
#include "platform/host/web/login_throttle.h"
#include "platform/host/web/login_work.h"
#include "platform/host/web/request_origin.h"
#include "platform/host/web/secrets.h"
#include "platform/host/web/sessions.h"
#include "platform/host/web/web_message.h"

namespace sw::web {

struct Caller {
  enum class By { Session, Token };
  By by = By::Session;
  std::string csrf;     // the session's CSRF token; empty for the bearer token
  std::string session;  // the session's identifier; empty for the bearer token
};

class WebGuard {
 public:
  using Log = std::function<void(const std::string& message)>;

  // `work` checks the passwords of logins (at once when none is given, as tests want).
  WebGuard(const Clock& clock, SecretFiles files, double idleSeconds, Log log,
           ThrottleBounds throttle = {}, std::unique_ptr<LoginWork> work = nullptr);
  ~WebGuard();
  WebGuard(const WebGuard&) = delete;
  WebGuard& operator=(const WebGuard&) = delete;

  // The names requests may be sent to (until told: the loopback address and localhost), and the
  // address the host listens on ("127.0.0.1:8080"), which its identity proofs name.
  void allowHosts(AllowedHosts hosts) { hosts_ = std::move(hosts); }
  void setAddress(std::string address) { address_ = std::move(address); }

  // The one Host check: the request names the web interface.
  bool hostAllowed(const WebRequest& request) const { return hosts_.allows(request.host); }
  // The one sign-in check: the live session named by the request's cookie, made with the admin
  // password as it is now, or the bearer token of the home's token file in its Authorization
  // header.
  std::optional<Caller> signedIn(const WebRequest& request);
  // The one CSRF check: true for a request that only reads, and for one signed in by the token;
  // a change signed in by a session must carry that session's token in X-CSRF-Token.
  static bool csrfPasses(const WebRequest& request, const Caller& caller);
  static bool changesState(const WebRequest& request);

  // POST /api/login {"password": "..."}: a session and its cookie, or 401; 429 while the client
  // has to wait after failed tries (a browser that has signed in before is counted apart from
  // its address); 503 while the host checks as many logins as it takes. Answers later: the
  // password is checked away from the loop.
  void login(const WebRequest& request, Reply reply);
  // Ends the session of the request's cookie, and its streams; the browser drops its cookie.
  WebResponse logout(const WebRequest& request);
  // GET /api/identity?challenge=HEX: the proof that this host holds the home's token, for `ctl`
  // to check before it sends the token (see identityProof).
  WebResponse identity(const WebRequest& request) const;

  // A stream opened by `caller` ends with what signed it in: its session (logout, idle end, a
  // new admin password) or the token (replaced in its file).
  void bindStream(const Caller& caller, const std::shared_ptr<EventStream>& stream);
  // Ends the sessions that have idled out or were made with another password, and the streams
  // of whatever no longer signs in; the server calls it every few seconds.
  void sweep();
  size_t boundStreams() const { return streams_.size(); }

  SessionTable& sessions() { return sessions_; }

 private:
  struct BoundStream {
    std::weak_ptr<EventStream> stream;
    Caller::By by;
    std::string session;  // by session
    std::string token;    // by token: the token it was opened with
  };
  void say(const std::string& message) const;
  // Ends every session when the admin password's hash is no longer the one they were made with.
  void checkPassword();
  void endSessions();
  bool tokenStillValid(const std::string& token) const;
  void closeStreams(const std::function<bool(const BoundStream&)>& which);
  WebResponse finishLogin(bool matches, const std::string& key, bool knownBrowser,
                          const std::string& client, const std::string& hash);

  SecretFiles files_;
  Log log_;
  SessionTable sessions_;
  LoginThrottle throttle_;
  KnownBrowsers browsers_;
  std::unique_ptr<LoginWork> work_;
  AllowedHosts hosts_;
  std::string address_;
  std::optional<std::string> passwordStamp_;  // the hash the live sessions were made with
  std::set<std::string> checking_;            // throttle keys with a check under way
  std::vector<BoundStream> streams_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sw::web
