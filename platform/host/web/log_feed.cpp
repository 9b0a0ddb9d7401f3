#include "platform/host/web/log_feed.h"

#include "common/variant.h"

namespace sw::web {

LogLevel levelOfType(std::string_view type) {
  const auto endsWith = [type](std::string_view tail) {
    return type.size() >= tail.size() &&
           equalsIgnoreCase(type.substr(type.size() - tail.size()), tail);
  };
  if (endsWith(" Debug Level 2")) return LogLevel::Debug2;
  if (endsWith(" Debug")) return LogLevel::Debug;
  if (endsWith(" Warning")) return LogLevel::Warning;
  if (endsWith(" Error")) return LogLevel::Error;
  return LogLevel::Info;
}

LogEntry parseLogLine(std::string_view line) {
  LogEntry e;
  // "yyyy-mm-dd hh:nn:ss [type] message"; the log escapes control characters, not brackets,
  // so the type ends at the first "] ".
  constexpr size_t kTimeLength = 19;
  if (line.size() > kTimeLength + 2 && line.substr(kTimeLength, 2) == " [") {
    const size_t close = line.find("] ", kTimeLength + 2);
    if (close != std::string_view::npos) {
      e.time = line.substr(0, kTimeLength);
      e.type = line.substr(kTimeLength + 2, close - kTimeLength - 2);
      e.message = line.substr(close + 2);
      e.level = levelOfType(e.type);
      return e;
    }
  }
  e.message = line;
  return e;
}

void LogFeed::add(std::string_view line) {
  LogEntry e = parseLogLine(line);
  e.seq = next_++;
  const auto size = [](const LogEntry& entry) {
    return entry.time.size() + entry.type.size() + entry.message.size();
  };
  entries_.push_back(e);
  bytes_ += size(e);
  // The newest line stays, however long.
  while (entries_.size() > keep_ || (bytes_ > keepBytes_ && entries_.size() > 1)) {
    bytes_ -= size(entries_.front());
    entries_.pop_front();
  }
  // A listener may subscribe or unsubscribe others: walk a copy of the keys.
  auto listeners = listeners_;
  std::vector<uint64_t> ids;
  for (const auto& [id, fn] : *listeners)
    ids.push_back(id);
  for (uint64_t id : ids) {
    auto it = listeners->find(id);
    if (it == listeners->end()) continue;
    Listener fn = it->second;
    // Writing a line never fails its writer: a listener that fails loses this line only.
    try {
      fn(e);
    } catch (...) {
    }
  }
}

std::vector<LogEntry> LogFeed::since(uint64_t after, LogLevel minLevel, size_t limit) const {
  std::vector<LogEntry> out;
  // Entries are numbered without gaps: skip straight to the first one after `after`.
  const uint64_t first = entries_.empty() ? 0 : entries_.front().seq;
  size_t start = after >= first ? static_cast<size_t>(after - first + 1) : 0;
  for (size_t i = start; i < entries_.size() && out.size() < limit; ++i)
    if (entries_[i].level >= minLevel) out.push_back(entries_[i]);
  return out;
}

std::unique_ptr<LogFeed::Subscription> LogFeed::subscribe(Listener listener) {
  const uint64_t id = nextListener_++;
  (*listeners_)[id] = std::move(listener);
  return std::unique_ptr<Subscription>(new Subscription(listeners_, id));
}

LogFeed::Subscription::~Subscription() {
  if (auto listeners = listeners_.lock()) listeners->erase(id_);
}

}  // namespace sw::web
