// The web server on real sockets, its time on the loop's manual clock: how long a request may
// take, how many connections it holds, what its error answers show, and a live stream whose
// reader stops reading.
#include "platform/host/web/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/automation_error.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/log_feed.h"
#include "platform/host/web/secrets.h"

namespace sw::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr auto kBound = 60s;  // reached only when something is broken

class Services final : public HostServices {
 public:
  Services(const std::filesystem::path& home, ManualClock& clock)
      : host_(
            createHost(home, clock, {.logOutput = [this](std::string_view l) { feed_.add(l); }})) {}
  HostObject& hostObject() override { return *host_; }
  LogFeed& logFeed() override { return feed_; }
  broker::EventLoop& eventLoop() override { return loop; }
  void onFiber(std::function<void()> fn) override { loop.post(std::move(fn)); }
  Variant callPlugin(std::string_view, Args, Wait) override { raiseError(kErrServerUnavailable); }
  std::vector<ProcessState> processes() override { return {}; }
  bool stopping() const override { return false; }

  broker::EventLoop loop{broker::TimeSource::Manual};

 private:
  LogFeed feed_;
  std::shared_ptr<HostObject> host_;
};

// A client on a raw socket, from a loopback address of its choice.
class RawClient {
 public:
  RawClient(uint16_t port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~RawClient() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Takes what has come; true once the server has closed the connection.
  bool take() {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
      return closed;
    }
  }
  bool answered() {
    take();
    return received.find("\r\n\r\n") != std::string::npos;
  }
  std::string received;
  bool closed = false;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class WebServerTest : public ::testing::Test {
 protected:
  WebServerTest() {
    std::filesystem::create_directories(home.path() / "web");
    std::ofstream(home.path() / "web" / "index.html") << "<h1>home</h1>";
    token = ensureApiToken(SecretFiles(home.path()).apiToken);
  }
  ~WebServerTest() override {
    if (server) server->stop();
  }
  void start(std::optional<ConnectionCaps> caps = std::nullopt) {
    WebSettings settings;
    settings.port = 0;
    settings.root = home.path() / "web";
    settings.connectionCaps = caps;
    server = std::make_unique<WebServer>(services, clock, home.path(), settings);
    const std::string address = server->listen();
    port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
    return services.loop.runUntil(done, bound);
  }
  // A GET of the front page answered, on a new connection.
  bool frontPageAnswered(const char* from = "127.0.0.1") {
    RawClient c(port, from);
    c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return runUntil([&] { return c.answered() || c.closed; }) &&
           c.received.starts_with("HTTP/1.1 200");
  }

  TempHomeForTest home;
  ManualClock clock;
  Services services{home.path(), clock};
  std::string token;
  std::unique_ptr<WebServer> server;
  uint16_t port = 0;
};

TEST_F(WebServerTest, ABodyThatComesTooSlowlyIsAnsweredAndItsConnectionFreed) {
  start();
  RawClient c(port);
  c.send(
      "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{\"pass");
  ASSERT_TRUE(runUntil([&] { return server->connections() == 1; }));
  services.loop.advanceTime(kBodyTimeout - 1s);
  EXPECT_FALSE(runUntil([&] { return c.answered(); }, 200ms));  // still its time
  services.loop.advanceTime(1s);
  ASSERT_TRUE(runUntil([&] { return c.answered(); }));
  EXPECT_THAT(c.received, StartsWith("HTTP/1.1 408"));
  // The connection is closed with the answer: nothing more of a client that slow is read.
  ASSERT_TRUE(runUntil([&] { return server->connections() == 0 && c.take(); }));
}

TEST_F(WebServerTest, HeadersThatComeTooSlowlyFreeTheirConnection) {
  start();
  RawClient c(port);
  c.send("GET / HTTP/1.1\r\nHost: 127.");
  ASSERT_TRUE(runUntil([&] { return server->connections() == 1; }));
  services.loop.advanceTime(kHeaderTimeout);
  ASSERT_TRUE(runUntil([&] { return server->connections() == 0; }));
}

TEST_F(WebServerTest, ConnectionsAreCappedPerAddressAndInAll) {
  start(ConnectionCaps{.perAddress = 2, .total = 3});
  std::vector<std::unique_ptr<RawClient>> held;
  const auto hold = [&](const char* from) {
    held.push_back(std::make_unique<RawClient>(port, from));
    return held.back().get();
  };
  hold("127.0.0.1");
  hold("127.0.0.1");
  ASSERT_TRUE(runUntil([&] { return server->connections() == 2; }));
  // A third from the same address is closed at once; another address still gets in.
  RawClient* third = hold("127.0.0.1");
  ASSERT_TRUE(runUntil([&] { return third->take(); }));
  EXPECT_TRUE(third->received.empty());
  hold("127.0.0.2");
  ASSERT_TRUE(runUntil([&] { return server->connections() == 3; }));
  // The cap of all: nobody else, from anywhere.
  RawClient* fourth = hold("127.0.0.3");
  ASSERT_TRUE(runUntil([&] { return fourth->take(); }));
  EXPECT_EQ(server->connections(), 3u);
  // The places come back as connections end, and requests are answered again.
  held.clear();
  ASSERT_TRUE(runUntil([&] { return server->connections() == 0; }));
  EXPECT_TRUE(frontPageAnswered("127.0.0.3"));
}

TEST_F(WebServerTest, ErrorAnswersAreTheApisOwnWithoutTheLibrarysInternals) {
  start();
  const struct {
    std::string request;
    const char* status;
    const char* error;
    bool closes;  // the connection is closed after the answer
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nBroken header line\r\n\r\n", "HTTP/1.1 400",
       "The request is malformed", true},
      {"GARBAGE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 501 Not Implemented",
       "The request's method is not served", true},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400", "", true},
      // Framed two ways: refused, and nothing more is read from the connection.
      {"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /api/devices "
       "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 400", "both Content-Length and Transfer-Encoding", true},
  };
  for (const auto& c : cases) {
    RawClient client(port);
    client.send(c.request);
    ASSERT_TRUE(runUntil([&] { return client.answered(); })) << c.request.substr(0, 80);
    EXPECT_THAT(client.received, StartsWith(c.status)) << client.received;
    const std::string body = client.received.substr(client.received.find("\r\n\r\n") + 4);
    if (*c.error) {
      EXPECT_THAT(body, HasSubstr(c.error));
    }
    for (const char* internal : {"kj/", ".c++", "http.c++", "stack:", "0x"})
      EXPECT_THAT(body, Not(HasSubstr(internal))) << c.request.substr(0, 80);
    if (c.closes) {
      EXPECT_TRUE(runUntil([&] { return client.take(); })) << c.request.substr(0, 80);
      EXPECT_EQ(client.received.find("HTTP/1.1", 5), std::string::npos)
          << "a second request was read: " << client.received;
    }
  }
  EXPECT_TRUE(frontPageAnswered());
}

// A reader of the log's live tail that stops reading: what waits for it is bounded, and once it
// has fallen behind and taken nothing for a ping interval its stream ends with its connection.
TEST_F(WebServerTest, ALiveStreamWhoseReaderStopsReadingIsDropped) {
  start();
  RawClient reader(port, "127.0.0.1", 4096);
  reader.send("GET /api/log/stream?level=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
              token + "\r\n\r\n");
  ASSERT_TRUE(runUntil([&] { return reader.answered(); }));
  EXPECT_THAT(reader.received, StartsWith("HTTP/1.1 200"));
  // Long lines, faster than the reader takes them (it takes none from now on).
  const std::string line(4000, 'x');
  for (int i = 0; i < 4000; ++i) {
    services.hostObject().writelog("Host", std::to_string(i) + " " + line);
    if (i % 100 == 0) runUntil([] { return false; }, 0ms);
  }
  EXPECT_EQ(server->connections(), 1u);
  for (int ping = 0; ping < 2; ++ping)
    services.loop.advanceTime(15s);
  ASSERT_TRUE(runUntil([&] { return server->connections() == 0; }));
  // The others are served as before.
  EXPECT_TRUE(frontPageAnswered());
}

}  // namespace
}  // namespace sw::web
