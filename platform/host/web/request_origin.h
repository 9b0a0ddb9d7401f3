// Where a request comes from and which name it was sent to: two decisions made here once.
//
// The client's address is the connection's peer; behind a proxy the host is told to trust
// (--http-trusted-proxy), it is the address that proxy added last to X-Forwarded-For, as every
// proxy appends the address it was reached from. Addresses before it are whatever the client
// wrote and count for nothing.
//
// The Host header must name the web interface: its listening address, "localhost", a loopback
// address when it listens on one, any address of the machine when it listens on all of them, or
// a name given with --http-host. A page of another site whose name has been made to point here
// (DNS rebinding) sends its own name, and is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sw::web {

// The client a request counts for (the login throttle's key, the log's "client").
std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// An address as its canonical text ("::ffff:10.0.0.1" -> "10.0.0.1", "0:0::1" -> "::1"); no
// value when the text is no IPv4 or IPv6 address.
std::optional<std::string> canonicalAddress(std::string_view text);

// A host name as --http-host takes it: letters, digits, "-" and "." ("cams.example.org").
bool isHostName(std::string_view name);

class AllowedHosts {
 public:
  // `listenAddress`: what the server listens on ("127.0.0.1", "::", "0.0.0.0", "192.168.1.5");
  // `names`: more names the interface is reached by (a proxy's "cams.example.org").
  explicit AllowedHosts(std::string listenAddress = "127.0.0.1",
                        std::vector<std::string> names = {});

  // True when the Host header's name (its port aside) is one of them.
  bool allows(std::string_view hostHeader) const;

 private:
  std::string listen_;  // canonical
  bool listensOnAll_ = false;
  bool listensOnLoopback_ = false;
  std::vector<std::string> names_;  // lower case, without a final dot
};

}  // namespace sw::web
