/*
 * Runs one `ctl` command against a running host. runCtl reads `--home` and `--help` only before
 * the first command word, checks the remaining words for each command and builds a Ctl to run it.
 * Ctl's constructor reads the web address and the API token from the home's secret files and makes
 * the host prove, through checkIdentity, that it holds the token. Only after that proof does it
 * set the Bearer header that call sends with every request. Each command goes through call, which
 * turns any status outside 2xx into a Failure carrying the host's own error text.
 */
#include "platform/host/web/ctl_command.h"

#include <filesystem>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "platform/host/host_log.h"
#include "platform/host/picture_request.h"
#include "platform/host/web/api_client.h"
#include "platform/host/web/secrets.h"

namespace sw::web {
namespace {

using nlohmann::json;

// A fault at run time: runCtl prints its text to `err` and returns 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A wrong command line: runCtl prints its text followed by ctlUsage and returns 2.
struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The words from index `from` on, joined by single spaces, and empty when `from` is at or past the
// end; {"motion","Outside","Porch"} with 1 gives "Outside Porch".
std::string joined(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i)
    out += (i > from ? " " : "") + words[i];
  return out;
}

// A whole number goes as a number, "true"/"false" as a Boolean, anything else as text.
json argumentOf(const std::string& text) {
  // Only the exact lower-case words become Booleans; "True" stays text.
  if (text == "true" || text == "false") return text == "true";
  // Fewer than 10 characters keep std::stoll in range. A '-' must be followed by a digit, and
  // every character after the first must be a digit: "-12" gives -12, "007" gives 7, and "-",
  // "1.5" and "7x" stay text.
  const bool number =
      !text.empty() && text.size() < 10 &&
      (std::isdigit(static_cast<unsigned char>(text[0])) || (text[0] == '-' && text.size() > 1)) &&
      std::all_of(text.begin() + 1, text.end(), ::isdigit);
  if (number) return std::stoll(text);
  return text;
}

class Ctl {
 public:
  Ctl(const std::string& home, std::ostream& out, CtlBounds bounds) : out_(out), bounds_(bounds) {
    std::error_code ec;
    // An error while looking at the home counts the same as no folder there.
    if (!std::filesystem::is_directory(home, ec)) {
      throw Failure("There is no home at " + home +
                    " (name the host's home with --home DIR or SNAPWATCH_HOME)");
    }
    const SecretFiles files(home);
    std::string why;
    // symlink_status counts even a dangling link as present, so that case reaches the read error
    // below instead of "not running".
    if (!std::filesystem::exists(std::filesystem::symlink_status(files.webAddress, ec)))
      throw Failure("The host of " + home + " is not running (it writes data/web-address)");
    const auto address = readSecretFile(files.webAddress, &why);
    if (!address) throw Failure("Cannot read " + files.webAddress.string() + ": " + why);
    if (address->empty()) throw Failure(files.webAddress.string() + " is empty");
    const auto token = readSecretFile(files.apiToken, &why);
    if (!token) throw Failure("Cannot read the API token " + files.apiToken.string() + ": " + why);
    if (!usableToken(*token)) {
      throw Failure("The API token file " + files.apiToken.string() +
                    " holds no token (the host makes one at its start; 'snapwatch-host token "
                    "--new' makes another)");
    }
    // The order matters: the client exists and the identity is checked before headers_ holds the
    // token, and checkIdentity's request is sent with no headers.
    address_ = *address;
    client_ = std::make_unique<ApiClient>(*address, bounds.call);
    checkIdentity(home, *address, *token);
    headers_ = {{"Authorization", "Bearer " + *token}};
  }

  // The address answers as the host of this home, or the token is not sent to it.
  void checkIdentity(const std::string& home, const std::string& address,
                     const std::string& token) {
    // A new challenge on each run; the answer must match identityProof of this token, this address
    // and this challenge.
    const std::string challenge = randomHex(16);
    const std::string stale = " (data/web-address is left from an earlier run, or the host of " +
                              home + " is not running)";
    ApiResponse answer;
    // Any exception of the request, such as no answer within bounds_.identity, becomes a Failure
    // that adds the likely causes of a stale address.
    try {
      answer =
          client_->request("GET", "/api/identity?challenge=" + challenge, {}, {}, bounds_.identity);
    } catch (const std::exception& e) {
      throw Failure(std::string(e.what()) + stale);
    }
    // Parsed without exceptions: a body that is not JSON gives a discarded value, which is no
    // object and so fails the check below.
    const json proof = json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || !proof.is_object() || !proof.contains("proof") ||
        !proof["proof"].is_string() ||
        !sameSecret(proof["proof"].get<std::string>(), identityProof(token, address, challenge))) {
      throw Failure("What answers at " + address + " is not the host of " + home + stale +
                    "; the API token was not sent");
    }
  }

  // A null `body` is sent as an empty body; `bound` is passed on to the client for this one
  // request.
  json call(std::string_view method, std::string_view path, const json& body = nullptr,
            std::optional<std::chrono::milliseconds> bound = std::nullopt) {
    const auto r =
        client_->request(method, path, body.is_null() ? "" : body.dump(), headers_, bound);
    json answer = json::parse(r.body, nullptr, false);
    // For a status outside 200..299, the message is the host's "error" text when there is one,
    // prefixed with "error N: " when "number" is present too; otherwise it reads like "the host
    // answered 404".
    if (r.status < 200 || r.status >= 300) {
      std::string message = "the host answered " + std::to_string(r.status);
      if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
        message = answer["error"].get<std::string>();
        if (answer.contains("number"))
          message = "error " + answer["number"].dump() + ": " + message;
      }
      throw Failure(message);
    }
    return answer;
  }

  // Fixed-width columns: 6 for the code, 36 for the name, 18 for the type and 8 for the status,
  // then the value.
  void devices() {
    const json list = call("GET", "/api/devices");
    out_ << std::left << std::setw(6) << "code" << std::setw(36) << "location and name"
         << std::setw(18) << "type" << std::setw(8) << "status"
         << "value\n";
    for (const auto& d : list) {
      // The value carries its name in parentheses when valueName is not empty, as in "100 (On)".
      std::string value = std::to_string(d["value"].get<int>());
      if (!d["valueName"].get<std::string>().empty())
        value += " (" + d["valueName"].get<std::string>() + ")";
      // A line end in a name would make two lines of one device: written as the log does.
      out_ << std::setw(6) << escapeControlCharacters(d["code"].get<std::string>()) << std::setw(36)
           << escapeControlCharacters(d["fullName"].get<std::string>()) << std::setw(18)
           << escapeControlCharacters(d["type"].get<std::string>()) << std::setw(8)
           << d["statusText"].get<std::string>() << escapeControlCharacters(value) << '\n';
    }
  }

  void motion(const std::string& sensor) {
    call("POST", "/api/motion", {{"sensor", sensor}});
    out_ << "Motion reported for " << sensor << '\n';
  }

  void picture(const std::string& camera, int count, bool wait) {
    // The host waits for the set up to its own bound (120 s unless asked otherwise).
    constexpr std::chrono::seconds kSetBound{120};
    const json answer =
        call("POST", "/api/pictures", {{"camera", camera}, {"count", count}, {"wait", wait}},
             wait ? std::optional(bounds_.call + kSetBound) : std::nullopt);
    if (!wait) {
      out_ << "Set started\n";
      return;
    }
    // One path per line, then a summary with the times rounded to whole milliseconds, such as "2
    // file(s); first after 340 ms, set done after 900 ms".
    for (const auto& f : answer["files"])
      out_ << f["path"].get<std::string>() << '\n';
    out_ << answer["files"].size() << " file(s); first after " << std::fixed << std::setprecision(0)
         << answer["firstImageMs"].get<double>() << " ms, set done after "
         << answer["latencyMs"].get<double>() << " ms\n";
  }

  // Flushes after every line so that `log -f` shows each line as it arrives.
  void printLine(const json& e) {
    out_ << e["time"].get<std::string>() << " [" << e["type"].get<std::string>() << "] "
         << e["message"].get<std::string>() << '\n'
         << std::flush;
  }

  void log(bool follow, int level) {
    const std::string query = "level=" + std::to_string(level);
    // The lines the host holds now; with `follow`, their "last" value becomes the stream's
    // `since`.
    const json answer = call("GET", "/api/log?" + query);
    for (const auto& e : answer["lines"])
      printLine(e);
    if (!follow) return;
    std::string pending;
    // A second client whose bound is bounds_.silence; the host sends something every 15 s, so a
    // longer silence ends the follow.
    ApiClient follower(address_, bounds_.silence);
    const int status =
        follower.stream("/api/log/stream?" + query + "&since=" + answer["last"].dump(), headers_,
                        [&](std::string_view chunk) {
                          // A chunk need not end at a line end: any text after its last '\n' waits
                          // in `pending` for the next chunk.
                          pending += chunk;
                          for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                            const std::string line = pending.substr(0, end);
                            pending.erase(0, end + 1);
                            // Only lines that start with "data: " carry an entry. Other lines, and
                            // data that is not a JSON object, are skipped.
                            if (line.rfind("data: ", 0) == 0) {
                              const json e = json::parse(line.substr(6), nullptr, false);
                              if (e.is_object()) printLine(e);
                            }
                          }
                          return true;
                        });
    // Streaming that ends with status 200 returns quietly; any other status becomes a Failure.
    if (status != 200) throw Failure("the host answered " + std::to_string(status));
  }

  void callMember(const std::string& member, const std::vector<std::string>& args) {
    json list = json::array();
    // Each argument goes through argumentOf, so `call X 5 true abc` sends [5, true, "abc"].
    for (const auto& a : args)
      list.push_back(argumentOf(a));
    const json answer = call("POST", "/api/call", {{"member", member}, {"args", list}});
    const json& result = answer["result"];
    // A text result prints bare, without JSON quotes; any other result prints as JSON.
    out_ << (result.is_string() ? result.get<std::string>() : result.dump()) << '\n';
  }

  void status() {
    const json s = call("GET", "/api/status");
    for (const auto& p : s["processes"]) {
      // The pid is shown only for a running process.
      out_ << std::left << std::setw(16) << p["name"].get<std::string>()
           << (p["running"].get<bool>() ? "running, pid " + p["pid"].dump() : "not running")
           << ", started " << p["starts"] << " time(s)\n";
    }
    // A null gnStatus prints as "-".
    out_ << "gnStatus        " << (s["gnStatus"].is_null() ? "-" : s["gnStatus"].dump()) << '\n';
    out_ << "last image      " << s["lastImage"].get<std::string>() << '\n';
    for (const auto& f : s["sets"]) {
      out_ << "set             " << f["at"].get<std::string>() << "  "
           << f["trigger"].get<std::string>() << ": " << f["images"] << " image(s), first after "
           << std::fixed << std::setprecision(0) << f["firstImageMs"].get<double>() << " ms\n";
    }
  }

 private:
  std::ostream& out_;
  CtlBounds bounds_;
  // Kept for the second client that `log -f` opens.
  std::string address_;
  // Built in the constructor with bounds.call and used for every request except the follow stream.
  std::unique_ptr<ApiClient> client_;
  // Empty until the identity check passes; from then on it holds the Bearer token for every call.
  ApiClient::Headers headers_;
};

}  // namespace

std::string ctlUsage() {
  return "usage: snapwatch-host ctl [--home DIR] COMMAND\n"
         "  devices                         the host's devices\n"
         "  motion SENSOR                   report motion (SENSOR: location and name)\n"
         "  picture CAMERA [COUNT] [--wait] take a set of pictures; --wait answers the files\n"
         "  log [-f] [--level N]            the log (N: 0 debug .. 4 errors); -f follows it\n"
         "  call MEMBER [ARG...]            call a member of the plug-in\n"
         "  status                          the plug-in, its servers and the last sets\n";
}

int runCtl(const std::vector<std::string>& args, const char* environmentHome, std::ostream& out,
           std::ostream& err, CtlBounds bounds) {
  // An unset or empty environment home falls back to ./run-home.
  std::string home = (environmentHome && *environmentHome) ? environmentHome : "run-home";
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    // --home, --help and -h count only before the first command word; after it they are ordinary
    // words, so `call X --home` passes "--home" as an argument. A final --home with no folder
    // after it also becomes a word.
    if (args[i] == "--home" && i + 1 < args.size() && words.empty()) {
      home = args[++i];
    } else if ((args[i] == "--help" || args[i] == "-h") && words.empty()) {
      out << ctlUsage();
      return 0;
    } else {
      words.push_back(args[i]);
    }
  }
  try {
    if (words.empty()) throw Usage("name a command");
    const std::string command = words[0];
    // needs(n) requires at least n words after the command and throws a Usage error otherwise.
    const auto needs = [&](size_t n) {
      if (words.size() < n + 1) throw Usage(command + " needs more arguments");
    };
    if (command == "devices") {
      Ctl(home, out, bounds).devices();
    } else if (command == "motion") {
      needs(1);
      // Every word after `motion` is joined, so `motion Outside Porch Motion` names "Outside Porch
      // Motion" without quotes.
      Ctl(home, out, bounds).motion(joined(words, 1));
    } else if (command == "picture") {
      needs(1);
      bool wait = false;
      std::vector<std::string> rest;
      for (size_t i = 1; i < words.size(); ++i)
        (words[i] == "--wait" ? void(wait = true) : rest.push_back(words[i]));
      if (rest.empty() || rest.size() > 2) throw Usage("picture CAMERA [COUNT] [--wait]");
      int count = 0;
      if (rest.size() == 2) {
        // COUNT goes through argumentOf, so "3" passes while "3.0" and "-1" do not. A missing
        // COUNT is sent as 0.
        const json n = argumentOf(rest[1]);
        if (!n.is_number_integer() || n.get<int>() < 0 || n.get<int>() > kMaxPicturesPerRequest)
          throw Usage("COUNT is a whole number from 0 to " +
                      std::to_string(kMaxPicturesPerRequest));
        count = n.get<int>();
      }
      Ctl(home, out, bounds).picture(rest[0], count, wait);
    } else if (command == "log") {
      bool follow = false;
      int level = 0;
      for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "-f") {
          follow = true;
        } else if (words[i] == "--level" && i + 1 < words.size() && words[i + 1].size() == 1 &&
                   words[i + 1][0] >= '0' && words[i + 1][0] <= '4') {
          level = words[++i][0] - '0';
        } else {
          throw Usage("log [-f] [--level 0..4]");
        }
      }
      Ctl(home, out, bounds).log(follow, level);
    } else if (command == "call") {
      needs(1);
      // The member is words[1]; any words after it, possibly none, are its arguments.
      Ctl(home, out, bounds)
          .callMember(words[1], std::vector<std::string>(words.begin() + 2, words.end()));
    } else if (command == "status") {
      Ctl(home, out, bounds).status();
    } else {
      throw Usage("unknown command '" + command + "'");
    }
  } catch (const Usage& e) {
    err << "snapwatch-host ctl: " << e.what() << '\n' << ctlUsage();
    return 2;
  } catch (const std::exception& e) {
    err << "snapwatch-host ctl: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace sw::web
