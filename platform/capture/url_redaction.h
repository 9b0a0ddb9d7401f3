// Camera addresses carry secrets: a user name and password before the host
// ("rtsp://admin:secret@cam/stream") or in the query ("snapshot.cgi?user=admin&pwd=secret").
// Every text that shows an address (log lines, errors, the device's name) goes through
// redactUrl.
#pragma once

#include <string>
#include <string_view>

namespace sw::capture {

// `url` with its user information replaced by "***" and the values of query parameters that
// name a user, password or token ("user", "username", "usr", "pass", "password", "passwd",
// "pwd", "auth", "token", "key", "login", in any case) replaced by "***"; everything else
// kept. A text that is not an address comes back unchanged.
std::string redactUrl(std::string_view url);

}  // namespace sw::capture
