// A call that may wait on another process, waited for at most a bound: it runs on a fiber of its
// own while the caller serves the loop; when the bound passes first, the caller gets 462 and the
// call goes on by itself, its result dropped. For peers that may hang (a stopped process) where
// the caller must go on.
//
//   auto state = callWithin<std::vector<std::string>>(
//       [service] { return callMethod(service, "CameraState", {"Porch"}).toTextArray(); },
//       2s, "the camera service");
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/automation_error.h"
#include "common/conversions.h"
#include "platform/broker/event_loop.h"

namespace sw::broker {

// Raises the call's own error, or 462 "<who> did not answer within N s".
template <class T>
T callWithin(std::function<T()> call, std::chrono::milliseconds bound, const std::string& who) {
  struct Pending {
    bool done = false;
    std::optional<T> result;
    std::optional<AutomationError> error;
  };
  auto pending = std::make_shared<Pending>();
  EventLoop& loop = EventLoop::current();
  loop.post([pending, call = std::move(call)] {
    try {
      pending->result.emplace(call());
    } catch (...) {
      pending->error = currentError();
    }
    pending->done = true;
  });
  loop.runUntil([&pending] { return pending->done; }, bound);
  if (!pending->done) {
    raiseError(kErrServerUnavailable,
               who + " did not answer within " + numberText(bound.count() / 1000.0) + " s", who);
  }
  if (pending->error) throw *pending->error;
  return std::move(*pending->result);
}

}  // namespace sw::broker
