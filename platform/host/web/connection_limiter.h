// How many connections the web server holds open at once: at most so many from one address and
// so many in all, so that neither one client nor many can take every descriptor of the host
// (the plug-in's calls, its log and its database need theirs). A connection over a cap is
// closed at once, before anything of it is read.
//
//   ConnectionLimiter limiter(connectionCapsFor(descriptorLimit()));
//   if (auto slot = limiter.admit(address)) serve(connection, std::move(*slot));  // slot ends with
//   it
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sw::web {

struct ConnectionCaps {
  size_t perAddress = 64;
  size_t total = 512;
  bool operator==(const ConnectionCaps&) const = default;
};

// The caps for a process that may open `descriptorLimit` files: the defaults, the total at most
// half of the limit (and the share of one address at most the total).
ConnectionCaps connectionCapsFor(size_t descriptorLimit, ConnectionCaps defaults = {});
// The soft limit of open files of this process (RLIMIT_NOFILE).
size_t descriptorLimit();

class ConnectionLimiter {
 public:
  explicit ConnectionLimiter(ConnectionCaps caps);

  // Held while the connection is open; the connection's place is given back when it goes.
  class Slot {
   public:
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { release(); }

   private:
    friend class ConnectionLimiter;
    struct Counts;
    Slot(std::shared_ptr<Counts> counts, std::string address);
    void release();
    std::shared_ptr<Counts> counts_;
    std::string address_;
  };

  // A slot for a connection from `address`, or none when a cap is reached.
  std::optional<Slot> admit(std::string_view address);

  size_t open() const;
  size_t openFrom(std::string_view address) const;
  const ConnectionCaps& caps() const { return caps_; }

 private:
  ConnectionCaps caps_;
  std::shared_ptr<Slot::Counts> counts_;
};

}  // namespace sw::web
