// libFuzzer target: the bytes a browser or a script sends to the host's web server, over a real
// connection, through the HTTP parser to the router, the sign-in checks and the API's handlers
// (request lines, paths and queries, headers, cookies, bodies plain and chunked). Each input goes
// over a new connection, which is then closed; the server must come through every input and let
// go of the connection. The seeds in seeds/http are requests of the pages and of `ctl`, signed
// in with kToken, which the harness's home holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/automation_error.h"
#include "platform/broker/event_loop.h"
#include "platform/host/demo_home.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/log_feed.h"
#include "platform/host/web/secrets.h"
#include "platform/host/web/web_server.h"

namespace {

using namespace sw;
using namespace sw::web;
using namespace std::chrono_literals;

constexpr const char* kToken = "f00df00df00df00df00df00df00df00df00df00df00df00df00df00df00df00d";
// Turns of the loop an input may take before its connection counts as hung.
constexpr int kTurns = 10000;

class Services final : public HostServices {
 public:
  Services(const std::filesystem::path& home, ManualClock& clock)
      : host_(
            createHost(home, clock, {.logOutput = [this](std::string_view l) { feed_.add(l); }})) {}
  HostObject& hostObject() override { return *host_; }
  LogFeed& logFeed() override { return feed_; }
  broker::EventLoop& eventLoop() override { return loop; }
  void onFiber(std::function<void()> fn) override { loop.post(std::move(fn)); }
  // No plug-in runs: its calls fail as when it has ended.
  Variant callPlugin(std::string_view, Args, Wait) override { raiseError(kErrServerUnavailable); }
  std::vector<ProcessState> processes() override { return {{"hspi_Snapwatch", 0, 0, 0}}; }
  bool stopping() const override { return false; }

  broker::EventLoop loop{broker::TimeSource::Manual};

 private:
  LogFeed feed_;
  std::shared_ptr<HostObject> host_;
};

struct Harness {
  TempHomeForTest home;
  ManualClock clock;
  Services services{home.path(), clock};
  std::unique_ptr<WebServer> server;
  uint16_t port = 0;

  Harness() {
    seedDemoHome(services.hostObject(), home.path());
    const SecretFiles files(home.path());
    writeSecretFile(files.apiToken, kToken);
    // A hash no password matches, checked at once: logins fail without argon2's work.
    writeSecretFile(files.adminPassword, "none");
    const auto root = home.path() / "web";
    std::filesystem::create_directories(root);
    std::ofstream(root / "index.html") << "<h1>home</h1>";
    std::ofstream(root / "openapi.json") << "{}";
    WebSettings settings;
    settings.port = 0;
    settings.root = root;
    server = std::make_unique<WebServer>(services, clock, home.path(), settings);
    const std::string address = server->listen();
    port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  }

  void turn() {
    services.loop.runUntil([] { return true; }, 0ms);
  }

  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
  }

  // Sends `data` over a new connection and closes it (once answered, or after kTurns: a stream
  // that stays open is no fault); the server must end the connection too.
  void run(const uint8_t* data, size_t size) {
    const int fd = connect();
    bool open = true, shut = false;
    size_t sent = 0;
    char buffer[16384];
    for (int turn = 0; open && turn < kTurns; ++turn) {
      this->turn();
      while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (sent == size && !shut) shut = ::shutdown(fd, SHUT_WR) == 0;
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
      }
    }
    ::close(fd);
    // A live stream learns that its reader has gone when it next writes: at its next ping.
    for (int round = 0; round < 3 && server->connections() > 0; ++round) {
      for (int turn = 0; server->connections() > 0 && turn < kTurns; ++turn)
        this->turn();
      if (server->connections() > 0) services.loop.advanceTime(16s);
    }
    if (server->connections() > 0) {
      std::fprintf(stderr, "the server still holds a connection whose peer has gone\n");
      std::abort();
    }
    // Each input starts afresh: failed logins, sessions and idle times are forgotten.
    services.loop.advanceTime(2h);
    clock.advanceSeconds(2 * 3600);
  }
};

Harness* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!harness) harness = new Harness;
  harness->run(data, size);
  return 0;
}
