/*
 * Runs the passwd command. It takes the host's home from --home or the environment, reads a new
 * admin password, checks its length and that it is not blanks only, and asks again when typed at a
 * terminal. It then writes the password's hash to the home's admin password file. It returns 0
 * when set, 2 for a wrong argument and 1 for any other failure, with the message on err.
 */
#include "platform/host/web/passwd_command.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <istream>
#include <ostream>

#include "common/automation_error.h"
#include "platform/host/web/secrets.h"

namespace sw::web {
namespace {

// Counted in bytes of the line; the error message names the same 8 and 1024.
constexpr size_t kShortest = 8, kLongest = 1024;

// One line of standard input; on a terminal the typing is not shown.
bool readLine(std::istream& in, std::ostream& out, const char* prompt, std::string& line) {
  // Only std::cin on a terminal gets a prompt and echo off; any other stream is read as is, with
  // no prompt.
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && &in == &std::cin;
  termios saved{};
  if (terminal) {
    out << prompt << std::flush;
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  // The saved settings come back whether getline succeeds or not, and the newline that the hidden
  // typing did not echo is written.
  const bool ok = static_cast<bool>(std::getline(in, line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    out << '\n';
  }
  // A carriage return left by CRLF input is not part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ok;
}

}  // namespace

int runPasswd(const std::vector<std::string>& args, const char* environmentHome, std::istream& in,
              std::ostream& out, std::ostream& err) {
  // An unset or empty variable falls back to run-home, relative to the working directory; --home
  // overrides either.
  std::string home = (environmentHome && *environmentHome) ? environmentHome : "run-home";
  for (size_t i = 0; i < args.size(); ++i) {
    // Each argument must be --home followed by a non-empty value, and a repeated --home keeps the
    // last. Anything else is a usage error.
    if (args[i] == "--home" && i + 1 < args.size() && !args[i + 1].empty()) {
      home = args[++i];
    } else {
      err << "usage: snapwatch-host passwd [--home DIR]\n";
      return 2;
    }
  }
  // A home that is not there is a typing error: no new one is made for it.
  std::error_code ec;
  if (!std::filesystem::is_directory(home, ec)) {
    err << "snapwatch-host passwd: there is no home at " << home
        << " (name the host's home with --home DIR or SNAPWATCH_HOME)\n";
    return 1;
  }
  std::string password, again;
  if (!readLine(in, out, "New admin password: ", password)) {
    err << "snapwatch-host passwd: no password given\n";
    return 1;
  }
  if (password.size() < kShortest || password.size() > kLongest) {
    err << "snapwatch-host passwd: the password takes 8 to 1024 characters\n";
    return 1;
  }
  if (std::all_of(password.begin(), password.end(),
                  [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
    err << "snapwatch-host passwd: the password is blanks only\n";
    return 1;
  }
  // The password is asked twice only where the typing is hidden; other input is taken once.
  if (::isatty(STDIN_FILENO) == 1 && &in == &std::cin) {
    if (!readLine(in, out, "The same again: ", again) || again != password) {
      err << "snapwatch-host passwd: the two passwords differ; nothing changed\n";
      return 1;
    }
  }
  try {
    // Only AutomationError becomes exit 1; other exceptions reach the caller.
    writeSecretFile(SecretFiles(home).adminPassword, hashPassword(password));
  } catch (const AutomationError& e) {
    err << "snapwatch-host passwd: " << e.description() << '\n';
    return 1;
  }
  out << "The admin password of " << home
      << " is set; the sessions signed in with the old one end.\n";
  return 0;
}

}  // namespace sw::web
