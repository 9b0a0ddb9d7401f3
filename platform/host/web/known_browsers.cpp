/*
 * Keeps the hex digests of random browser tokens in a deque, oldest first. The constructor loads
 * them from the secret file and every add rewrites that file whole. keyOf hashes a presented token
 * and looks for it among the kept digests, and its throttle key is made from the digest alone.
 * Both loading and adding trim the deque to the capacity by dropping the oldest entries.
 */
#include "platform/host/web/known_browsers.h"

#include <sodium.h>

#include <algorithm>

#include "common/automation_error.h"
#include "platform/host/web/secrets.h"

namespace sw::web {
namespace {

constexpr size_t kTokenBytes = 32;

std::string digestOf(std::string_view token) {
  // Only a negative result from sodium_init is a failure, so calling this for every token is
  // harmless.
  if (sodium_init() < 0) raiseError(kErrInternal, "libsodium could not be initialised");
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace

KnownBrowsers::KnownBrowsers(std::filesystem::path file, size_t capacity)
    : file_(std::move(file)), capacity_(std::max<size_t>(capacity, 1)) {
  const auto text = readSecretFile(file_);
  if (!text) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A line that is not exactly one hex digest long is skipped, so a blank or cut-off line never
    // counts as a browser.
    if (line.size() == crypto_generichash_BYTES * 2) digests_.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // When the file holds more than the capacity, the newest lines are the ones kept.
  while (digests_.size() > capacity_)
    digests_.pop_front();
}

std::optional<std::string> KnownBrowsers::keyOf(std::string_view token) const {
  // Only a token of 64 characters is hashed; any other length is unknown at once.
  if (token.size() != kTokenBytes * 2) return std::nullopt;
  const std::string digest = digestOf(token);
  for (const auto& known : digests_)
    if (sameSecret(known, digest)) return "browser:" + digest.substr(0, 16);
  return std::nullopt;
}

std::string KnownBrowsers::add() {
  const std::string token = randomHex(kTokenBytes);
  digests_.push_back(digestOf(token));
  while (digests_.size() > capacity_)
    digests_.pop_front();
  std::string text;
  for (const auto& d : digests_)
    text += (text.empty() ? "" : "\n") + d;
  try {
    writeSecretFile(file_, text);
  } catch (const AutomationError&) {
  }
  return token;
}

std::string browserCookie(std::string_view token) {
  return std::string(kBrowserCookie) + "=" + std::string(token) +
         "; Path=/api/login; HttpOnly; SameSite=Strict; Max-Age=31536000";
}

}  // namespace sw::web
