/*
 * One map entry per waiting key: open adds it at zero or counts a drop, and done erases it and
 * returns the count.
 */
#include "platform/host/mqtt/command_gate.h"

namespace sw::mqtt {

bool CommandGate::open(const std::string& key) {
  auto [it, added] = dropped_.try_emplace(key, 0);
  if (!added) ++it->second;
  return added;
}

size_t CommandGate::done(const std::string& key) {
  auto it = dropped_.find(key);
  if (it == dropped_.end()) return 0;
  const size_t dropped = it->second;
  dropped_.erase(it);
  return dropped;
}

}  // namespace sw::mqtt
