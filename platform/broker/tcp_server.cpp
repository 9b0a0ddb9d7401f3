#include "platform/broker/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <iostream>

#include "platform/broker/class_factory.h"
#include "platform/broker/token.h"

namespace sw::broker {

namespace {

class Gate final : public wire::Gate::Server {
 public:
  Gate(Broker& broker, const std::string& token, wire::ClassFactory::Client factory,
       std::string peer, std::function<void()> refuse)
      : broker_(broker),
        token_(token),
        factory_(kj::mv(factory)),
        peer_(std::move(peer)),
        refuse_(std::move(refuse)) {}

  kj::Promise<void> login(LoginContext context) override {
    const std::string_view offered(context.getParams().getToken().cStr(),
                                   context.getParams().getToken().size());
    if (offered.empty() || !sameToken(offered, token_)) {
      log(std::string("refused ") + peer_ + ": " + (offered.empty() ? "no token" : "wrong token"));
      refuse_();
      return KJ_EXCEPTION(FAILED, "refused");
    }
    context.getResults().setFactory(factory_);
    (void)broker_;
    return kj::READY_NOW;
  }

 private:
  Broker& broker_;
  const std::string& token_;
  wire::ClassFactory::Client factory_;
  std::string peer_;
  std::function<void()> refuse_;
};

std::string peerName(kj::AsyncIoStream& stream) {
  sockaddr_storage address{};
  unsigned length = sizeof(address);
  try {
    stream.getpeername(reinterpret_cast<sockaddr*>(&address), &length);
  } catch (...) {
    forgetUnwoundFrames();
    return "a peer";
  }
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (address.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof(host));
    port = ntohs(a->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof(host));
    port = ntohs(a->sin6_port);
  }
  return std::string("peer ") + host + ":" + std::to_string(port);
}

}  // namespace

int serveTcp(Broker& broker, const Options& options, const std::vector<ServedClass>& classes) {
  const std::filesystem::path file =
      options.tokenFile.empty() ? tokenFileFromEnvironment() : options.tokenFile;
  const std::string token = file.empty() ? std::string() : readToken(file);
  if (token.empty()) {
    log(file.empty() ? "--listen needs a token file (--token-file or SNAPWATCH_TOKEN_FILE)"
                     : "no token in " + file.string() + "; not listening");
    return 2;
  }
  kj::UnixEventPort::captureSignal(SIGTERM);
  kj::UnixEventPort::captureSignal(SIGINT);
  auto& io = broker.loop.io;
  const std::string address = listenAddress(*options.listen);
  kj::Own<kj::ConnectionReceiver> listener;
  try {
    listener =
        io.provider->getNetwork().parseAddress(address, kDefaultPort).wait(io.waitScope)->listen();
  } catch (const kj::Exception& e) {
    forgetUnwoundFrames();
    log("cannot listen on " + address + ": " + e.getDescription().cStr());
    return 1;
  }
  const std::string host = address.substr(0, address.rfind(':'));
  std::cout << "listening on " << host << ":" << listener->getPort() << std::endl;

  wire::ClassFactory::Client factory = makeClassFactory(broker, classes);
  std::map<uint64_t, std::unique_ptr<Connection>> peers;
  kj::TaskSet peerTasks(loggingErrorHandler);  // refer to `peers`; end before it
  uint64_t nextPeer = 0;
  std::function<kj::Promise<void>()> acceptLoop = [&]() -> kj::Promise<void> {
    return listener->accept().then([&](kj::Own<kj::AsyncIoStream> stream) {
      const uint64_t id = nextPeer++;
      auto peer = std::make_unique<Connection>();
      const std::string name = peerName(*stream);
      peer->open(kj::mv(stream), capnp::rpc::twoparty::Side::SERVER);
      auto drop = [&peerTasks, &peers, id] {
        peerTasks.add(kj::evalLater([&peers, id] { peers.erase(id); }));
      };
      peer->rpc = kj::heap(
          capnp::makeRpcServer(*peer->network, kj::heap<Gate>(broker, token, factory, name, drop)));
      peer->tasks->add(peer->network->onDisconnect().then(drop));
      peers.emplace(id, std::move(peer));
      return acceptLoop();
    });
  };
  auto accepting = acceptLoop().eagerlyEvaluate([](kj::Exception&& e) {
    log(std::string("accepting connections failed: ") + e.getDescription().cStr());
  });
  io.unixEventPort.onSignal(SIGTERM)
      .exclusiveJoin(io.unixEventPort.onSignal(SIGINT))
      .wait(io.waitScope);
  log("stopping on signal");
  peers.clear();
  return 0;
}

}  // namespace sw::broker
