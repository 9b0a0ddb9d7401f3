/*
 * Formats log lines as date, bracketed type and message, escaping control characters so each call
 * gives one line, and appends them with POSIX writes to a file opened once in the constructor.
 * Every line also goes to an optional output callback, which is where a failure to open the file
 * is reported.
 */
#include "platform/host/host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace sw {
namespace {

// Bytes below 0x20 other than tab, and 0x7f, become backslash, x and two upper-case hex digits, so
// a newline gives \x0A; bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      // Four characters and the terminating zero.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

LogOutput streamLogOutput(std::ostream& out) {
  // Captures the stream by reference, so it must outlive every log using this output; the flush
  // makes each line visible at once.
  return [&out](std::string_view line) { out << line << '\n' << std::flush; };
}

HostLog::HostLog(const std::filesystem::path& file, const Clock& clock, LogOutput output)
    : clock_(clock), output_(std::move(output)) {
  // O_APPEND puts every write at the file's current end, so a restarted host adds after the lines
  // already there.
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0 && output_)
    output_(formatLine(clock_.now(), "Host",
                       "Cannot open the log file " + file.string() + ": " + std::strerror(errno)));
}

HostLog::~HostLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string HostLog::formatLine(Date time, std::string_view type, std::string_view message) {
  std::string line = formatDate(time, "yyyy-mm-dd hh:nn:ss");
  line += " [";
  appendEscaped(line, type);
  line += "] ";
  appendEscaped(line, message);
  return line;
}

void HostLog::write(std::string_view type, std::string_view message) {
  std::string line = formatLine(clock_.now(), type, message);
  if (fd_ >= 0) {
    std::string withEnd = line + '\n';
    // One write per line: O_APPEND keeps lines of concurrent writers whole.
    size_t done = 0;
    while (done < withEnd.size()) {
      ssize_t n = ::write(fd_, withEnd.data() + done, withEnd.size() - done);
      // A write interrupted by a signal is retried and a short write continues where it stopped;
      // any other failure drops the rest of the line from the file, while the output still gets it
      // below.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  if (output_) output_(line);
}

}  // namespace sw
