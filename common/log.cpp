/*
 * Formats log labels and error reports, and sends each line to the host's writelog unless it falls
 * below the shared gnMsgLevel.
 */
#include "common/log.h"

namespace sw {

const char* levelLabel(int32_t level) {
  switch (level) {
    case kLogDebug: return " Debug";
    case kLogDebug2: return " Debug Level 2";
    case kLogInfo: return " Info";
    case kLogWarning: return " Warning";
    case kLogError: return " Error";
    default: return " Unknown Error";
  }
}

std::string errorReportText(int32_t number, const std::string& description,
                            const std::string& routine) {
  return "An unexpected error occured in the " + routine + " function/subroutine:  [" +
         std::to_string(number) + " - " + description + "]";
}

void Log::write(const std::string& message, int32_t level) {
  // The threshold is read from the shared state on every call, so a change made by any process
  // applies to the next line; a level below it, such as -1 under 0, is dropped.
  const int32_t threshold = getProperty(state_, "gnMsgLevel").toLong();
  if (level < threshold) return;
  const std::string type = source_ + levelLabel(level);
  if (gate_ == HostGate::WhenReady && !hostReady_) return;
  callMethod(host_, "writelog", {Variant(type), Variant(message)});
}

void Log::writelog(const std::string& message, int32_t level) {
  if (failures_ == Failures::Propagate) {
    write(message, level);
    return;
  }
  PassOver pass;
  pass([&] { write(message, level); });
}

void Log::ErrorReport(int32_t number, const std::string& description, const std::string& routine) {
  PassOver pass;
  // Because ErrorReport wraps writelog in PassOver, it never raises, even for logs set to
  // propagate failures.
  pass([&] { writelog(errorReportText(number, description, routine), kLogError); });
}

}  // namespace sw
