// The browsers that have signed in with the admin password, each known by a random token in a
// cookie of its own (sent to the login only). The login throttle counts a known browser's tries
// apart from its address, so that others who share the address (the machine's other users,
// every client behind the same proxy) cannot keep the admin out by failing there; a known
// browser's own wrong passwords slow it down like any client. Only digests of the tokens are
// kept, in the home (data/known-browsers, mode 0600), the newest few.
//
//   KnownBrowsers browsers(files.knownBrowsers);
//   std::optional<std::string> key = browsers.keyOf(cookieValue(cookie, kBrowserCookie));
//   ... after a good password, for a browser not known yet:
//   response.headers.push_back({"Set-Cookie", browserCookie(browsers.add())});
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sw::web {

inline constexpr const char* kBrowserCookie = "snapwatch_browser";

class KnownBrowsers {
 public:
  explicit KnownBrowsers(std::filesystem::path file, size_t capacity = 32);

  // The throttle's key of the browser whose cookie holds `token` ("browser:" and part of its
  // digest); none for a token that is not known.
  std::optional<std::string> keyOf(std::string_view token) const;
  // A new browser's token; the oldest is forgotten beyond the capacity. The file is written
  // (a failure to write it is no failure: the browser is known until the host stops).
  std::string add();

 private:
  std::filesystem::path file_;
  size_t capacity_;
  std::deque<std::string> digests_;  // hexadecimal, oldest first
};

// The Set-Cookie value that gives a browser its token: a year, for the login only.
std::string browserCookie(std::string_view token);

}  // namespace sw::web
