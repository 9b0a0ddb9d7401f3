/*
 * Counts open connections in total and per address, and hands out a Slot for each connection it
 * admits; the count stays taken for as long as the Slot lives. The counts sit behind a shared_ptr
 * held by the limiter and by every slot, so a slot released after the limiter is gone still
 * updates live memory. connectionCapsFor and descriptorLimit size the caps from the process's
 * descriptor limit.
 */
#include "platform/host/web/connection_limiter.h"

#include <sys/resource.h>

#include <algorithm>

namespace sw::web {

// Shared by the limiter and its slots: a slot may outlive the limiter.
struct ConnectionLimiter::Slot::Counts {
  size_t total = 0;
  std::map<std::string, size_t, std::less<>> byAddress;
};

ConnectionCaps connectionCapsFor(size_t descriptorLimit, ConnectionCaps defaults) {
  ConnectionCaps caps = defaults;
  // Total is at most half the descriptor limit, and per-address at most the total, each at least
  // 1; for example, a limit of 1024 with defaults 1000 and 600 gives 512 and 512, and a limit of 1
  // gives 1.
  caps.total = std::max<size_t>(1, std::min(caps.total, descriptorLimit / 2));
  caps.perAddress = std::max<size_t>(1, std::min(caps.perAddress, caps.total));
  return caps;
}

size_t descriptorLimit() {
  rlimit limit{};
  // A failed query or an unlimited limit gives 1 << 20.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<size_t>(limit.rlim_cur);
}

ConnectionLimiter::ConnectionLimiter(ConnectionCaps caps)
    : caps_(caps), counts_(std::make_shared<Slot::Counts>()) {}

std::optional<ConnectionLimiter::Slot> ConnectionLimiter::admit(std::string_view address) {
  // Refused when either the total cap or this address's cap is already reached.
  if (counts_->total >= caps_.total || openFrom(address) >= caps_.perAddress) return std::nullopt;
  return Slot(counts_, std::string(address));
}

size_t ConnectionLimiter::open() const {
  return counts_->total;
}

size_t ConnectionLimiter::openFrom(std::string_view address) const {
  // std::less<> lets find take the string_view without building a std::string.
  auto it = counts_->byAddress.find(address);
  return it == counts_->byAddress.end() ? 0 : it->second;
}

ConnectionLimiter::Slot::Slot(std::shared_ptr<Counts> counts, std::string address)
    : counts_(std::move(counts)), address_(std::move(address)) {
  ++counts_->total;
  // operator[] creates a new address's entry at 0 before the increment.
  ++counts_->byAddress[address_];
}

ConnectionLimiter::Slot& ConnectionLimiter::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // This slot's own count is given back before it takes over the other's.
    release();
    counts_ = std::move(other.counts_);
    address_ = std::move(other.address_);
  }
  return *this;
}

void ConnectionLimiter::Slot::release() {
  // release() sets counts_ to null, so a second call, including from the destructor, changes
  // nothing.
  if (!counts_) return;  // moved from
  --counts_->total;
  auto it = counts_->byAddress.find(address_);
  // An address is erased when its count reaches 0, so byAddress holds only addresses with open
  // connections.
  if (it != counts_->byAddress.end() && --it->second == 0) counts_->byAddress.erase(it);
  counts_.reset();
}

}  // namespace sw::web
