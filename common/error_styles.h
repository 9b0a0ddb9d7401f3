// The three ways a routine of this system treats a failure:
//  - stop at the first failure and report it (stopAndReport),
//  - pass over each failing step and go on with the next (PassOver),
//  - no handling of its own: the AutomationError simply propagates to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/automation_error.h"

namespace sw {

// Where a routine's error report goes: the process's ErrorReport routine.
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual void ErrorReport(int32_t number, const std::string& description,
                           const std::string& routine) = 0;
};

// Runs `body`; at its first failure reports it under `routine` (e.g. "GetIniFileSettings()")
// and returns false. What the body did before the failure stays done.
template <class F>
bool stopAndReport(ErrorReporter& reporter, std::string_view routine, F&& body) {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    AutomationError e = currentError();
    reporter.ErrorReport(e.number(), e.description(), std::string(routine));
    return false;
  }
}

// Runs steps one after the other, passing over each one that fails. The last failure stays
// readable, as the runtime's error object would hold it after such steps.
class PassOver {
 public:
  template <class F>
  bool operator()(F&& step) {
    try {
      std::forward<F>(step)();
      return true;
    } catch (...) {
      lastError_ = currentError();
      return false;
    }
  }

  // A step that gives a value; `fallback` when it fails.
  template <class V, class F>
  V value(F&& step, V fallback) {
    try {
      return std::forward<F>(step)();
    } catch (...) {
      lastError_ = currentError();
      return fallback;
    }
  }

  const std::optional<AutomationError>& lastError() const { return lastError_; }
  void clear() { lastError_.reset(); }

 private:
  std::optional<AutomationError> lastError_;
};

}  // namespace sw
