// The signed-in browsers: a session per login, known by a random 256-bit identifier kept in an
// HttpOnly, SameSite=Strict cookie, with its own CSRF token, ended after an idle time.
//
//   SessionTable sessions(clock, 30 * 60);
//   const Session& s = sessions.create();          // after a good password
//   response.headers.push_back({"Set-Cookie", sessionCookie(s.id)});
//   const Session* found = sessions.find(cookieValue(request.cookie, kSessionCookie));
//   if (!found || !sessions.csrfMatches(*found, request.csrfToken)) ...
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "common/automation_date.h"

namespace sw::web {

inline constexpr const char* kSessionCookie = "snapwatch_session";

struct Session {
  std::string id;    // 64 hexadecimal digits
  std::string csrf;  // 64 hexadecimal digits, given to the page, sent back in X-CSRF-Token
  Date lastUsed{};
};

class SessionTable {
 public:
  // Sessions unused for `idleSeconds` end; at most `capacity` live at once (the least recently
  // used one ends to make room).
  SessionTable(const Clock& clock, double idleSeconds, size_t capacity = 1000);

  const Session& create();
  // The live session with this identifier, its idle time started anew; null when there is none
  // or it has expired (it then ends).
  const Session* find(std::string_view id);
  // True when the session lives: unlike find(), looking does not count as using it.
  bool live(std::string_view id);
  void end(std::string_view id);
  void endAll() { sessions_.clear(); }
  size_t size() const { return sessions_.size(); }

  // The one CSRF check: true when `token` is the session's own.
  static bool csrfMatches(const Session& session, std::string_view token);

 private:
  bool expired(const Session& s) const;
  const Clock& clock_;
  double idleSeconds_;
  size_t capacity_;
  std::map<std::string, Session, std::less<>> sessions_;
};

// The Set-Cookie value that gives a browser its session, and the one that ends it there.
std::string sessionCookie(std::string_view id);
std::string endedSessionCookie();

}  // namespace sw::web
