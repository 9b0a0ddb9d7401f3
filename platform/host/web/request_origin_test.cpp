/*
 * Table-driven tests of clientAddress and AllowedHosts::allows, each case giving the inputs and
 * the expected answer, with the peer or header text printed on failure to tell the cases apart.
 */
#include "platform/host/web/request_origin.h"

#include <gtest/gtest.h>

namespace sw::web {
namespace {

TEST(RequestOrigin, TheClientIsThePeerUnlessATrustedProxyForwardedIt) {
  // Both loopback spellings are trusted, so IPv4, IPv6 and IPv4-mapped peers are all exercised.
  const std::vector<std::string> proxies{"127.0.0.1", "::1"};
  // Each case: the connection's peer, the X-Forwarded-For text and the client that should result.
  const struct {
    const char* peer;
    const char* forwardedFor;
    const char* client;
  } cases[] = {
      {"10.0.0.5", "", "10.0.0.5"},
      {"10.0.0.5", "192.168.1.9", "10.0.0.5"},  // not a proxy: its header counts for nothing
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "192.168.1.9", "192.168.1.9"},
      // What the client wrote comes first; the proxy's own addition is the last.
      {"127.0.0.1", "6.6.6.6, 192.168.1.9", "192.168.1.9"},
      {"127.0.0.1", "6.6.6.6,192.168.1.9 ", "192.168.1.9"},
      {"::1", "2001:db8::7", "2001:db8::7"},
      {"::ffff:127.0.0.1", "192.168.1.9", "192.168.1.9"},  // the same proxy over IPv6
      {"127.0.0.1", "192.168.1.9, not-an-address", "127.0.0.1"},
      {"127.0.0.1", "unknown", "127.0.0.1"},
  };
  // Checks that only a trusted peer's header is read, that only its last entry counts, and that an
  // unreadable last entry falls back to the peer.
  for (const auto& c : cases)
    EXPECT_EQ(clientAddress(c.peer, c.forwardedFor, proxies), c.client)
        << c.peer << " / " << c.forwardedFor;
  // No proxy trusted (the default): the header is never read.
  EXPECT_EQ(clientAddress("127.0.0.1", "192.168.1.9", {}), "127.0.0.1");
}

// Four guards: loopback with an extra name, IPv6 loopback, one LAN address, and all addresses with
// an extra name.
TEST(RequestOrigin, OnlyTheNamesOfTheWebInterfaceAreServed) {
  const AllowedHosts loopback("127.0.0.1", {"cams.example.org"});
  const AllowedHosts v6("::1");
  const AllowedHosts lan("192.168.1.5");
  const AllowedHosts all("0.0.0.0", {"snapwatch.lan"});
  // The cases cover ports, letter case, trailing dots, brackets, rebinding names that merely start
  // with an allowed name, and malformed headers.
  const struct {
    // Held by reference: the guards above outlive the table.
    const AllowedHosts& hosts;
    const char* header;
    bool allowed;
  } cases[] = {
      {loopback, "127.0.0.1:8080", true},
      {loopback, "127.0.0.1", true},
      {loopback, "localhost:8080", true},
      {loopback, "LocalHost", true},
      {loopback, "127.0.0.2:8080", true},  // a loopback address of the same machine
      {loopback, "[::1]:8080", true},
      {loopback, "cams.example.org", true},
      {loopback, "Cams.Example.ORG.:443", true},
      {loopback, "evil.example:8080", false},  // DNS rebinding
      {loopback, "127.0.0.1.evil.example", false},
      {loopback, "localhost.evil.example", false},
      {loopback, "192.168.1.5:8080", false},
      {loopback, "", false},
      {loopback, "127.0.0.1:80x", false},
      {loopback, "[::1", false},
      {loopback, "127.0.0.1:8080@evil.example", false},
      {v6, "[::1]:8080", true},
      {v6, "[0:0::1]:8080", true},
      {v6, "evil.example", false},
      {lan, "192.168.1.5:8080", true},
      {lan, "localhost", true},
      {lan, "192.168.1.6:8080", false},
      {lan, "camera.lan", false},
      {all, "192.168.1.5:8080", true},
      {all, "[fe80::1]:8080", true},
      {all, "snapwatch.lan", true},
      {all, "evil.example", false},
  };
  // A guard and a header per case, with the header printed when the answer differs.
  for (const auto& c : cases)
    EXPECT_EQ(c.hosts.allows(c.header), c.allowed) << c.header;
}

}  // namespace
}  // namespace sw::web
