// Commands from MQTT on their way to the plug-in, at most one waiting per key (a camera's
// pictures, a sensor's motion): the plug-in takes one call at a time, so a flood of commands (a
// script in a loop, a retained topic replayed) would otherwise pile up calls, fibers and memory
// until the plug-in's call bound ends it. What comes while a command of its key waits is dropped
// and counted; one log line per burst says how many.
//
//   if (!gate.open(camera)) return;            // one is on its way: this one is dropped
//   ... the call, later ...
//   if (size_t n = gate.done(camera)) log(std::to_string(n) + " dropped");
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace sw::mqtt {

class CommandGate {
 public:
  // True when a command of `key` may go: none is waiting. Else it is counted as dropped.
  bool open(const std::string& key);
  // The command of `key` has been taken; gives how many were dropped while it waited.
  size_t done(const std::string& key);
  // Keys with a command on its way.
  size_t waiting() const { return dropped_.size(); }

 private:
  std::map<std::string, size_t> dropped_;  // by key with a command on its way
};

}  // namespace sw::mqtt
