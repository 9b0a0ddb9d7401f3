#include "platform/capture/url_redaction.h"

#include <array>

#include "common/variant.h"

namespace sw::capture {
namespace {

constexpr std::string_view kHidden = "***";

constexpr std::array<std::string_view, 11> kSecretKeys{
    "user", "username", "usr", "pass", "password", "passwd", "pwd", "auth", "token", "key", "login"};

bool secretKey(std::string_view key) {
  for (const auto k : kSecretKeys)
    if (equalsIgnoreCase(key, k)) return true;
  return false;
}

// The query's parameters with secret values hidden: "a=1&pwd=x" -> "a=1&pwd=***".
std::string redactQuery(std::string_view query) {
  std::string out;
  while (true) {
    const size_t end = query.find_first_of("&;");
    const std::string_view pair = query.substr(0, end);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && secretKey(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1)).append(kHidden);
    } else {
      out.append(pair);
    }
    if (end == std::string_view::npos) break;
    out.push_back(query[end]);
    query.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string redactUrl(std::string_view url) {
  std::string out;
  // The user information runs from "scheme://" to the last "@" before the query. Looking past
  // the first "/" hides a password that holds an unencoded "/" too; a path with an "@" of its
  // own is hidden up to it, which is the safe side.
  const size_t scheme = url.find("://");
  size_t rest = 0;
  if (scheme != std::string_view::npos) {
    const size_t start = scheme + 3;
    const size_t query = url.find_first_of("?#", start);
    const size_t at = url.substr(0, query).rfind('@');
    out.append(url.substr(0, start));
    if (at != std::string_view::npos && at >= start) {
      out.append(kHidden);
      rest = at;
    } else {
      rest = start;
    }
  }
  const std::string_view tail = url.substr(rest);
  const size_t q = tail.find('?');
  if (q == std::string_view::npos) return out.append(tail);
  const size_t hash = tail.find('#', q);
  out.append(tail.substr(0, q + 1));
  out.append(redactQuery(tail.substr(q + 1, hash == std::string_view::npos ? hash : hash - q - 1)));
  if (hash != std::string_view::npos) out.append(tail.substr(hash));
  return out;
}

}  // namespace sw::capture
