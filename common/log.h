// writelog and ErrorReport: every process writes its diagnostics into the host's log through
// the host object's writelog(type, message), filtered by the shared gnMsgLevel. The processes
// differ only in their source name, which host object they use and how a failure of the log
// call itself is treated.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_styles.h"
#include "common/variant.h"

namespace sw {

// Message levels.
enum LogLevel : int32_t {
  kLogDebug = 0,
  kLogDebug2 = 1,
  kLogInfo = 2,
  kLogWarning = 3,
  kLogError = 4,
};

// " Debug", " Debug Level 2", " Info", " Warning", " Error"; " Unknown Error" for other levels.
const char* levelLabel(int32_t level);

// "An unexpected error occured in the <routine> function/subroutine:  [<number> - <description>]"
std::string errorReportText(int32_t number, const std::string& description,
                            const std::string& routine);

class Log final : public ErrorReporter {
 public:
  enum class HostGate {
    WhenReady,  // the plug-in: lines are dropped while the host-ready flag is clear
    Always,     // the servers: the host object they were handed is always used
  };
  enum class Failures {
    Propagate,  // a failing threshold read or host call reaches the caller
    PassOver,   // each failing step is passed over and the line is lost
  };

  Log(std::string source, HostGate gate, Failures failures)
      : source_(std::move(source)), gate_(gate), failures_(failures) {}

  // The plug-in's, capture server's and annotation server's logs.
  static Log forPlugin() { return Log("Snapwatch", HostGate::WhenReady, Failures::Propagate); }
  static Log forCaptureServer() { return Log("Grabworks", HostGate::Always, Failures::Propagate); }
  static Log forAnnotationServer() { return Log("Annotex", HostGate::Always, Failures::PassOver); }

  void setHost(ObjectRef host) { host_ = std::move(host); }
  const ObjectRef& host() const { return host_; }
  void setHostReady(bool ready) { hostReady_ = ready; }
  bool hostReady() const { return hostReady_; }
  void setSharedState(ObjectRef state) { state_ = std::move(state); }

  const std::string& source() const { return source_; }

  // Writes the message when its level is at least gnMsgLevel.
  void writelog(const std::string& message, int32_t level);

  // Logs the error report at level 4; any failure while reporting is passed over.
  void ErrorReport(int32_t number, const std::string& description,
                   const std::string& routine) override;

 private:
  void write(const std::string& message, int32_t level);

  std::string source_;
  HostGate gate_;
  Failures failures_;
  bool hostReady_ = false;
  ObjectRef host_;
  ObjectRef state_;
};

}  // namespace sw
