/*
 * Keeps the signed-in sessions in a map keyed by their identifier and ends them lazily: an idle
 * session goes only when create() sweeps the table or when find() or live() meets it. Each
 * session's lastUsed comes from the injected clock; find() renews it, live() does not. When the
 * table is full, create() drops the sessions used least recently.
 */
#include "platform/host/web/sessions.h"

#include <algorithm>

#include "platform/host/web/secrets.h"

namespace sw::web {

SessionTable::SessionTable(const Clock& clock, double idleSeconds, size_t capacity)
    : clock_(clock), idleSeconds_(idleSeconds), capacity_(std::max<size_t>(capacity, 1)) {}

bool SessionTable::expired(const Session& s) const {
  // The difference of the Date serials, times 86400, is compared with idleSeconds_; at exactly the
  // idle time a session has expired.
  return (clock_.now().serial - s.lastUsed.serial) * 86400.0 >= idleSeconds_;
}

const Session& SessionTable::create() {
  std::erase_if(sessions_, [this](const auto& entry) { return expired(entry.second); });
  // After the sweep, the session with the oldest lastUsed goes until there is room for one more.
  while (sessions_.size() >= capacity_) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
      return a.second.lastUsed < b.second.lastUsed;
    });
    sessions_.erase(oldest);
  }
  Session s{randomHex(32), randomHex(32), clock_.now()};
  std::string key = s.id;
  // The key is copied before the session is moved into the map; the returned reference stays valid
  // until this entry is erased.
  return sessions_.emplace(std::move(key), std::move(s)).first->second;
}

const Session* SessionTable::find(std::string_view id) {
  // Identifiers that are not 64 characters long are refused before the lookup.
  if (id.size() != 64) return nullptr;
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  if (expired(it->second)) {
    sessions_.erase(it);
    return nullptr;
  }
  it->second.lastUsed = clock_.now();
  return &it->second;
}

bool SessionTable::live(std::string_view id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  if (expired(it->second)) {
    sessions_.erase(it);
    return false;
  }
  return true;
}

void SessionTable::end(std::string_view id) {
  if (auto it = sessions_.find(id); it != sessions_.end()) sessions_.erase(it);
}

bool SessionTable::csrfMatches(const Session& session, std::string_view token) {
  return sameSecret(session.csrf, token);
}

std::string sessionCookie(std::string_view id) {
  return std::string(kSessionCookie) + "=" + std::string(id) +
         "; Path=/; HttpOnly; SameSite=Strict";
}

std::string endedSessionCookie() {
  return std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
}

}  // namespace sw::web
