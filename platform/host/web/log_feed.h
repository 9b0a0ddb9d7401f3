// The host's recent log lines for the web interface and the API: numbered in order, each with
// its level, kept up to a bound, and handed to subscribers (the live tail) as they come.
//
//   LogFeed feed;
//   options.logOutput = [&](std::string_view line) { print(line); feed.add(line); };
//   auto tail = feed.subscribe([](const LogEntry& e) { ... });  // ends with `tail`
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sw::web {

// The levels of the log's types ("Snapwatch Debug", "Grabworks Error", "Host Warning").
enum class LogLevel { Debug = 0, Debug2 = 1, Info = 2, Warning = 3, Error = 4 };

struct LogEntry {
  uint64_t seq = 0;  // 1 for the first line since the host started
  std::string time;  // "2026-01-01 12:00:00"
  std::string type;  // "Snapwatch Info"
  std::string message;
  LogLevel level = LogLevel::Info;
};

// The level a type names by its ending; a type without one ("Host", "Broker") is Info.
LogLevel levelOfType(std::string_view type);
// A line as the host's log writes it, "date time [type] message", taken apart.
LogEntry parseLogLine(std::string_view line);

class LogFeed {
 public:
  // Keeps the newest `keep` lines, and no more than `keepBytes` of them: a few very long lines
  // (a 60 KB name in an error) leave fewer kept, not more memory taken.
  explicit LogFeed(size_t keep = 5000, size_t keepBytes = 8 << 20)
      : keep_(keep), keepBytes_(keepBytes) {}

  void add(std::string_view line);
  // Up to `limit` kept lines after `after`, at `minLevel` or above, oldest first.
  std::vector<LogEntry> since(uint64_t after, LogLevel minLevel, size_t limit) const;
  uint64_t lastSeq() const { return next_ - 1; }

  using Listener = std::function<void(const LogEntry&)>;
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    friend class LogFeed;
    Subscription(std::weak_ptr<std::map<uint64_t, Listener>> listeners, uint64_t id)
        : listeners_(std::move(listeners)), id_(id) {}
    std::weak_ptr<std::map<uint64_t, Listener>> listeners_;
    uint64_t id_;
  };
  // Each line added from now on goes to `listener` until the subscription is dropped. An error
  // the listener raises stays here: add() never fails.
  std::unique_ptr<Subscription> subscribe(Listener listener);

 private:
  size_t keep_;
  size_t keepBytes_;
  size_t bytes_ = 0;  // of the kept lines
  uint64_t next_ = 1;
  std::deque<LogEntry> entries_;
  std::shared_ptr<std::map<uint64_t, Listener>> listeners_ =
      std::make_shared<std::map<uint64_t, Listener>>();
  uint64_t nextListener_ = 1;
};

}  // namespace sw::web
