// libFuzzer target: the bytes a peer sends to a server that listens on TCP (--listen). Each input
// goes over a new connection, which is then closed; the server must come through every input
// and end the connection. The seeds in seeds/tcp are real sessions, so mutations reach the login
// and the calls after it: a login with kToken, a refused one, and a creation with calls carrying
// every kind of value. FUZZ_BROKER_WRITE_SEEDS=DIR writes them again into DIR.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/member_table.h"
#include "platform/broker/broker_impl.h"
#include "platform/broker/class_factory.h"
#include "platform/broker/tcp_server.h"

namespace {

using namespace sw;
using namespace sw::broker;

constexpr const char* kToken = "fuzz-token";
// Turns of the loop an input may take before its connection counts as hung.
constexpr int kTurns = 10000;

// A served object with a member of each kind.
class Echo final : public AutomationObject<Echo> {
 public:
  static const MemberTable<Echo>& members() {
    static const MemberTable<Echo> table{
        property<&Echo::value_>("Value"),
        method<Echo>("Echo", [](Echo&, Args& args) { return argument<Variant>(args, 0); }),
        method<Echo>("Swap",
                     [](Echo&, Args& args) {
                       if (args.size() < 2) raiseError(kErrArgumentNotOptional);
                       std::swap(args[0], args[1]);
                       return Variant(true);
                     }),
        method<Echo>("Child", [](Echo&, Args&) { return Variant(std::make_shared<Echo>()); }),
        method<Echo>("Fail", [](Echo&, Args&) -> Variant { raiseError(kErrOverflow); }),
    };
    return table;
  }

 private:
  Variant value_;
};

const std::vector<ServedClass>& servedClasses() {
  static const std::vector<ServedClass> classes{{"Fuzz.Echo",
                                                 "{0F7A1C32-5B1E-4C0D-9E55-2D7B3C4A1F00}",
                                                 [] { return std::make_shared<Echo>(); }}};
  return classes;
}

struct Harness {
  EventLoop loop{TimeSource::Manual};
  Broker& broker = brokerOf(loop.impl());
  std::unique_ptr<TcpServer> server;

  Harness() {
    auto& io = loop.asyncIo();
    auto listener =
        io.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(io.waitScope)->listen();
    server = std::make_unique<TcpServer>(broker, kToken, makeClassFactory(broker, servedClasses()),
                                         kj::mv(listener));
  }

  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server->port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) std::abort();
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
  }

  // Sends `data` over a new connection and closes it; the server must end it too.
  void run(const uint8_t* data, size_t size) {
    const int fd = connect();
    bool open = true, shut = false;
    size_t sent = 0;
    char buffer[4096];
    for (int turn = 0; open && turn < kTurns; ++turn) {
      doEvents();
      while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (sent == size && !shut) shut = ::shutdown(fd, SHUT_WR) == 0;
      // What the server answers is read and dropped; the end of it is the server closing.
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) continue;
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
      }
    }
    ::close(fd);
    for (int turn = 0; server->connections() > 0 && turn < kTurns; ++turn)
      doEvents();
    if (open || server->connections() > 0) {
      std::fprintf(stderr, "the server still holds a connection whose peer has gone\n");
      std::abort();
    }
    // Each input starts afresh: waits after failed logins are over and forgotten.
    loop.advanceTime(kFailedLoginMemory + kFailedLoginWaitMax);
  }
};

// --- seeds ---------------------------------------------------------------------------------

// The bytes a real client sends: it logs in with `token` and, when `calls`, makes an object and
// calls it with every kind of value, all pipelined, so no answer is needed.
std::string session(Harness& h, const std::string& token, bool calls) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::string bytes;
  {
    Connection client;
    client.open(h.loop.asyncIo().lowLevelProvider->wrapSocketFd(
                    fds[0], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP),
                capnp::rpc::twoparty::Side::CLIENT);
    client.rpc = kj::heap(capnp::makeRpcClient(*client.network));
    capnp::MallocMessageBuilder message;
    auto vat = message.initRoot<capnp::rpc::twoparty::VatId>();
    vat.setSide(capnp::rpc::twoparty::Side::SERVER);
    auto login = client.rpc->bootstrap(vat).castAs<wire::Gate>().loginRequest();
    login.setToken(text(token));
    auto answer = login.send();
    std::vector<kj::Promise<void>> sentCalls;
    if (calls) {
      auto create = answer.getFactory().createObjectRequest();
      create.setProgId("Fuzz.Echo");
      auto object = create.send().getObject();
      const std::vector<Variant> values = {
          Variant(),
          Variant::nothing(),
          Variant(true),
          Variant(int16_t(-7)),
          Variant(int32_t(70000)),
          Variant(2.5),
          Variant(Date{45000.5}),
          Variant("text"),
          Variant(std::vector<std::string>{"a", "b"}),
      };
      for (const auto& value : values) {
        auto call = object.invokeRequest();
        call.setMember("Echo");
        call.setKind(wire::InvokeKind::METHOD);
        h.broker.writeValue(call.initArgs(1)[0], value);
        sentCalls.push_back(call.send().ignoreResult().catch_([](kj::Exception&&) {}));
      }
      auto put = object.invokeRequest();
      put.setMember("Value");
      put.setKind(wire::InvokeKind::PUT);
      h.broker.writeValue(put.initArgs(1)[0], Variant(std::make_shared<Echo>()));
      sentCalls.push_back(put.send().ignoreResult().catch_([](kj::Exception&&) {}));
      auto swap = object.invokeRequest();
      swap.setMember("swap");
      swap.setKind(wire::InvokeKind::METHOD);
      auto args = swap.initArgs(2);
      h.broker.writeValue(args[0], Variant("left"));
      h.broker.writeValue(args[1], Variant(int32_t(1)));
      sentCalls.push_back(swap.send().ignoreResult().catch_([](kj::Exception&&) {}));
    }
    for (int turn = 0; turn < 100; ++turn)
      doEvents();
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[1]);
  return bytes;
}

void writeSeeds(Harness& h, const std::string& dir) {
  const struct {
    const char* name;
    std::string bytes;
  } seeds[] = {
      {"login", session(h, kToken, false)},
      {"wrong-token", session(h, "guess", false)},
      {"calls", session(h, kToken, true)},
  };
  for (const auto& seed : seeds)
    std::ofstream(dir + "/" + seed.name, std::ios::binary) << seed.bytes;
}

Harness* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLogSink([](std::string_view) {});  // a line per connection would drown the fuzzer's own
  harness = new Harness;
  if (const char* dir = std::getenv("FUZZ_BROKER_WRITE_SEEDS")) {
    writeSeeds(*harness, dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness->run(data, size);
  return 0;
}
