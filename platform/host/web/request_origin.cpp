/*
 * Decides two things about an incoming request from plain text: which client it counts for, and
 * whether its Host header names this web interface. Both rest on canonicalAddress, which gives
 * every IPv4 or IPv6 text one spelling and folds IPv4-mapped IPv6 back to IPv4, so that plain
 * string comparison against trusted proxies and the listening address is exact. AllowedHosts is
 * built once from the listening address and the extra names, normalising them up front, so
 * allows() only has to parse the header and compare strings.
 */
#include "platform/host/web/request_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace sw::web {
namespace {

// Strips only spaces and tabs from both ends, the blanks that may surround a header value or an
// X-Forwarded-For entry after a comma.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// ASCII lower-casing; the cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isLoopback(const std::string& canonical) {
  in_addr v4;
  if (::inet_pton(AF_INET, canonical.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return canonical == "::1";
}

// The name part of a Host header: "[::1]:8080" -> "::1", "Cams.Example.org.:443" ->
// "cams.example.org"; none when malformed.
std::optional<std::string> hostName(std::string_view header) {
  header = trim(header);
  if (header.empty()) return std::nullopt;
  std::string_view name;
  // A bracketed IPv6 literal: the name is what lies between the brackets, and only nothing or
  // ":PORT" may follow the closing one, so "[::1]x" is refused.
  if (header.front() == '[') {
    const size_t close = header.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = header.substr(1, close - 1);
    header.remove_prefix(close + 1);
    if (!header.empty() && header.front() != ':') return std::nullopt;
  } else {
    // Unbracketed: the name ends at the first colon, so a bare IPv6 address leaves colons or
    // nothing where the port is checked and is refused.
    const size_t colon = header.find(':');
    name = header.substr(0, colon);
    header = colon == std::string_view::npos ? std::string_view() : header.substr(colon);
  }
  // One to five digits after the colon; the value itself is not range-checked, so ":99999" passes
  // while ":80x" and a lone ":" fail.
  if (!header.empty()) {  // ":PORT"
    header.remove_prefix(1);
    if (header.empty() || header.size() > 5 ||
        !std::all_of(header.begin(), header.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
  }
  // One trailing dot is dropped so "example.org." and "example.org" compare equal; a name that is
  // only "." ends up empty and is refused.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return lower(name);
}

}  // namespace

// Tries IPv4 first, then IPv6; inet_ntop writes the short standard form, so "0:0::1" becomes
// "::1". Host names and any other text give no value.
std::optional<std::string> canonicalAddress(std::string_view text) {
  const std::string s(trim(text));
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4;
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ::inet_ntop(AF_INET, &v4, out, sizeof out);
    return std::string(out);
  }
  in6_addr v6;
  if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::copy(v6.s6_addr + 12, v6.s6_addr + 16, reinterpret_cast<uint8_t*>(&v4.s_addr));
    ::inet_ntop(AF_INET, &v4, out, sizeof out);
    return std::string(out);
  }
  ::inet_ntop(AF_INET6, &v6, out, sizeof out);
  return std::string(out);
}

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  // A peer that is no address is kept as given, so it still yields a key.
  const std::string from = canonicalAddress(peer).value_or(std::string(peer));
  // The header is read only when the peer is one of the trusted proxies; entries are matched as
  // exact text, so they match only when written in canonical form.
  if (forwardedFor.empty() ||
      std::find(trustedProxies.begin(), trustedProxies.end(), from) == trustedProxies.end())
    return from;
  // The proxy appended the address it was reached from last.
  const size_t comma = forwardedFor.rfind(',');
  const std::string_view last =
      comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
  if (auto address = canonicalAddress(last)) return *address;
  return from;  // the proxy wrote no address: the request counts as the proxy's own
}

// Checks only the first character, the characters used and the 253-character limit; labels are not
// checked one by one, so "a..b" passes.
bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
}

AllowedHosts::AllowedHosts(std::string listenAddress, std::vector<std::string> names) {
  // A listening text that is no address is kept lower-cased rather than dropped.
  listen_ = canonicalAddress(listenAddress).value_or(lower(listenAddress));
  listensOnAll_ = listen_ == "0.0.0.0" || listen_ == "::";
  listensOnLoopback_ = isLoopback(listen_);
  // Names that hostName refuses are dropped; the rest are normalised the same way as a header, so
  // allows() compares exact strings.
  for (const auto& n : names)
    if (auto name = hostName(n)) names_.push_back(*name);
}

bool AllowedHosts::allows(std::string_view hostHeader) const {
  const auto name = hostName(hostHeader);
  if (!name) return false;
  // "localhost" is accepted whatever the listening address, as the test's lan case shows.
  if (*name == "localhost") return true;
  if (std::find(names_.begin(), names_.end(), *name) != names_.end()) return true;
  // Anything neither listed nor an address literal is refused, since only a literal address can be
  // judged against the listening address.
  const auto address = canonicalAddress(*name);
  if (!address) return false;  // a name nobody gave
  // An address cannot be made to point elsewhere: the machine's own, as it was reached.
  if (listensOnAll_) return true;
  return *address == listen_ || (listensOnLoopback_ && isLoopback(*address));
}

}  // namespace sw::web
