// The host's web interface on the process's own event loop, with KJ HTTP: the front end's static
// files, the REST API under /api/ and the live streams, behind one router that makes every
// security check. Listens on 127.0.0.1:8080 unless told otherwise.
//
//   WebServer web(services, clock, home, settings);
//   std::string address = web.listen();  // "127.0.0.1:8080"
//   ...
//   web.stop();                           // at the host's stop, before the plug-in's
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/automation_date.h"
#include "platform/host/host_windows.h"
#include "platform/host/web/connection_limiter.h"
#include "platform/host/web/host_services.h"

namespace sw::web {

struct WebSettings {
  bool enabled = true;
  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  // Listening on an address other than the loopback ones needs this to be said.
  bool allowRemote = false;
  std::filesystem::path root;  // the front end's folder
  double idleMinutes = 30;     // a session unused this long ends
  // Proxies whose X-Forwarded-For names the client (--http-trusted-proxy); none by default.
  std::vector<std::string> trustedProxies;
  // Names the interface is reached by besides its address and localhost (--http-host).
  std::vector<std::string> hostNames;
  // Connections served at once; none: as many as the process's descriptor limit allows.
  std::optional<ConnectionCaps> connectionCaps;
  bool operator==(const WebSettings&) const = default;
};

// "ADDR:PORT" ("127.0.0.1:8080", "[::1]:8080", "localhost:0"); no value when malformed.
std::optional<std::pair<std::string, uint16_t>> parseListenAddress(std::string_view text);
bool isLoopbackAddress(std::string_view address);

// The largest request body taken (JSON of the API).
inline constexpr size_t kMaxRequestBody = 64 * 1024;
// How long a client may take to send a request's headers, and then its body.
inline constexpr std::chrono::seconds kHeaderTimeout{15};
inline constexpr std::chrono::seconds kBodyTimeout{30};
// How often idle sessions are ended, with their streams, and refused connections are logged.
inline constexpr std::chrono::seconds kSweepInterval{15};

class WebServer {
 public:
  WebServer(HostServices& services, const Clock& clock, std::filesystem::path home,
            WebSettings settings);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Starts listening and gives the address, "ADDR:PORT" with the port in use; raises 70
  // "Permission denied" or 75 with the reason when it cannot (address in use).
  std::string listen();
  // Takes no new connection and ends the live streams; open requests fail with the plug-in.
  void stop();
  // Connections open now (each counts against the caps of connection_limiter.h).
  size_t connections() const;
  // The windows of the plug-in and the servers on the pages (the host object's ShowWindow and
  // MsgBox go here).
  HostWindows& windows();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sw::web
