/*
 * Checks parseHostArguments against a table of command lines and environment homes. Each case
 * gives either the settings expected or, when parsing should end the program, no settings plus the
 * exit code expected. The helper builders start from home run-home and poll 2, which is the result
 * when neither --home nor an environment home is given. Each builder then changes only the web or
 * demo fields its case sets.
 */
#include "platform/host/host_runtime.h"

#include <gtest/gtest.h>

namespace sw {
namespace {

using namespace std::chrono_literals;

HostSettings withWeb(const char* address, uint16_t port, bool allowRemote = false) {
  HostSettings s{"run-home", 2};
  s.web.address = address;
  s.web.port = port;
  s.web.allowRemote = allowRemote;
  return s;
}

HostSettings withoutWeb() {
  HostSettings s{"run-home", 2};
  s.web.enabled = false;
  return s;
}

HostSettings demo() {
  HostSettings s{"run-home", 2};
  s.demoHome = true;
  return s;
}

HostSettings behindProxy(std::vector<std::string> names, std::vector<std::string> proxies) {
  HostSettings s{"run-home", 2};
  s.web.hostNames = std::move(names);
  s.web.trustedProxies = std::move(proxies);
  return s;
}

// The first two cases together pin the default plug-in bounds to 30s for calls and 5s for the
// stop: one spells them out, the other leaves them defaulted. An empty environment home counts as
// unset and falls back to run-home.
TEST(HostArguments, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* environmentHome;
    std::optional<HostSettings> expected;
    int exitCode;
  };
  const Case cases[] = {
      {{}, nullptr, HostSettings{"run-home", 2, {30s, 5s}}, 0},
      {{}, "", HostSettings{"run-home", 2}, 0},
      {{}, "/srv/sw", HostSettings{"/srv/sw", 2}, 0},
      {{"--home", "/tmp/h"}, "/srv/sw", HostSettings{"/tmp/h", 2}, 0},
      {{"--poll-seconds", "1", "--home", "h"}, nullptr, HostSettings{"h", 1}, 0},
      {{"--call-seconds", "3", "--end-seconds", "1"},
       nullptr,
       HostSettings{"run-home", 2, {3s, 1s}},
       0},
      {{"--help"}, nullptr, std::nullopt, 0},
      {{"--home"}, nullptr, std::nullopt, 2},
      {{"--home", ""}, nullptr, std::nullopt, 2},
      {{"--poll-seconds", "0"}, nullptr, std::nullopt, 2},
      {{"--poll-seconds", "2x"}, nullptr, std::nullopt, 2},
      {{"--poll-seconds", "3601"}, nullptr, std::nullopt, 2},
      {{"--call-seconds", "0"}, nullptr, std::nullopt, 2},
      {{"--end-seconds", "-1"}, nullptr, std::nullopt, 2},
      {{"--end-seconds"}, nullptr, std::nullopt, 2},
      {{"--verbose"}, nullptr, std::nullopt, 2},
      // The web interface: loopback by default; another address only when said so.
      {{"--http", "127.0.0.1:0"}, nullptr, withWeb("127.0.0.1", 0), 0},
      {{"--http", "localhost:8081"}, nullptr, withWeb("127.0.0.1", 8081), 0},
      {{"--http", "[::1]:9000"}, nullptr, withWeb("::1", 9000), 0},
      {{"--http", "0.0.0.0:8080", "--http-allow-remote"},
       nullptr,
       withWeb("0.0.0.0", 8080, true),
       0},
      {{"--http", "off"}, nullptr, withoutWeb(), 0},
      {{"--http", "0.0.0.0:8080"}, nullptr, std::nullopt, 2},
      {{"--http", "192.168.1.5:80"}, nullptr, std::nullopt, 2},
      {{"--http", "127.0.0.1"}, nullptr, std::nullopt, 2},
      {{"--http", "127.0.0.1:65536"}, nullptr, std::nullopt, 2},
      {{"--http", "example.org:80"}, nullptr, std::nullopt, 2},
      {{"--demo-home"}, nullptr, demo(), 0},
      // Behind a proxy: the names it is reached by, the proxies whose X-Forwarded-For counts.
      {{"--http-host", "cams.example.org", "--http-host", "cams", "--http-trusted-proxy",
        "127.0.0.1", "--http-trusted-proxy", "::ffff:10.0.0.2"},
       nullptr,
       behindProxy({"cams.example.org", "cams"}, {"127.0.0.1", "10.0.0.2"}),
       0},
      {{"--http-host", "evil.example:80"}, nullptr, std::nullopt, 2},
      {{"--http-host", ""}, nullptr, std::nullopt, 2},
      {{"--http-trusted-proxy", "proxy.lan"}, nullptr, std::nullopt, 2},
      {{"--http-trusted-proxy"}, nullptr, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    const auto parsed = parseHostArguments(c.args, c.environmentHome);
    EXPECT_EQ(parsed.settings, c.expected) << ::testing::PrintToString(c.args);
    // Only cases without settings check the exit code and message: --help ends with 0 and each
    // error with 2, and both must carry the usage text.
    if (!c.expected) {
      EXPECT_EQ(parsed.exitCode, c.exitCode) << ::testing::PrintToString(c.args);
      EXPECT_NE(parsed.message.find("usage: snapwatch-host"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace sw
