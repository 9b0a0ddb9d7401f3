// The host's log: every line carries the host's time and the type its writer gave, and goes
// both to the log file and to the host's own output.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/automation_date.h"

namespace sw {

// Receives each finished log line (without its line end).
using LogOutput = std::function<void(std::string_view line)>;

// `text` with each control character but tab written as \xNN, as the log writes its lines.
std::string escapeControlCharacters(std::string_view text);

// An output that writes each line and a line end to `out`.
LogOutput streamLogOutput(std::ostream& out);

class HostLog {
 public:
  // Appends to `file` (created when missing). A file that cannot be opened or written does
  // not stop the host: its lines still reach `output`.
  HostLog(const std::filesystem::path& file, const Clock& clock, LogOutput output);
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // "2026-01-01 12:00:00 [type] message". Control characters of type and message are written
  // as \xNN, so that one call always gives exactly one line.
  void write(std::string_view type, std::string_view message);

  static std::string formatLine(Date time, std::string_view type, std::string_view message);

 private:
  const Clock& clock_;
  LogOutput output_;
  int fd_ = -1;
};

}  // namespace sw
