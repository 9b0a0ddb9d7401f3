// Who may use the web interface and the API: the admin, signed in with the password (a session
// cookie, with a CSRF token for every change) or with the bearer token of the home's token file.
// Each decision is made here once: the router calls these for every request.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/automation_date.h"
#include "platform/host/web/login_throttle.h"
#include "platform/host/web/secrets.h"
#include "platform/host/web/sessions.h"
#include "platform/host/web/web_message.h"

namespace sw::web {

struct Caller {
  enum class By { Session, Token };
  By by = By::Session;
  std::string csrf;  // the session's CSRF token; empty for the bearer token
};

class WebGuard {
 public:
  using Log = std::function<void(const std::string& message)>;

  WebGuard(const Clock& clock, SecretFiles files, double idleSeconds, Log log,
           ThrottleBounds throttle = {});

  // The one sign-in check: the live session named by the request's cookie, or the bearer
  // token of the home's token file in its Authorization header.
  std::optional<Caller> signedIn(const WebRequest& request);
  // The one CSRF check: true for a request that only reads, and for one signed in by the token;
  // a change signed in by a session must carry that session's token in X-CSRF-Token.
  static bool csrfPasses(const WebRequest& request, const Caller& caller);
  static bool changesState(const WebRequest& request);

  // POST /api/login {"password": "..."}: a session and its cookie, or 401; 429 while the
  // client has to wait after failed tries.
  WebResponse login(const WebRequest& request);
  // Ends the session of the request's cookie; the browser drops its cookie.
  WebResponse logout(const WebRequest& request);

  SessionTable& sessions() { return sessions_; }

 private:
  SecretFiles files_;
  Log log_;
  SessionTable sessions_;
  LoginThrottle throttle_;
};

}  // namespace sw::web
