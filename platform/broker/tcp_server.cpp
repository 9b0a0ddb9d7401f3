#include "platform/broker/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include "platform/broker/class_factory.h"
#include "platform/broker/token.h"

namespace sw::broker {

namespace {

// The accept loop's wait after accepting failed: the first, doubled while it keeps failing, up
// to the longest.
constexpr kj::Duration kAcceptRetryFirst = 100 * kj::MILLISECONDS;
constexpr kj::Duration kAcceptRetryMax = 5 * kj::SECONDS;

// Addresses whose failed logins are remembered at most; beyond, the one whose last failure is
// oldest is forgotten.
constexpr size_t kMaxFailedAddresses = 4096;

kj::Duration toKj(std::chrono::milliseconds d) {
  return d.count() * kj::MILLISECONDS;
}

std::string seconds(kj::Duration d) {
  return std::to_string((d + kj::SECONDS - 1 * kj::NANOSECONDS) / kj::SECONDS) + " s";
}

struct PeerAddress {
  std::string host = "?";
  unsigned port = 0;
};

PeerAddress peerAddress(kj::AsyncIoStream& stream) {
  sockaddr_storage address{};
  unsigned length = sizeof(address);
  PeerAddress peer;
  try {
    stream.getpeername(reinterpret_cast<sockaddr*>(&address), &length);
  } catch (const kj::Exception&) {
    return peer;
  }
  char host[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof(host));
    peer.port = ntohs(a->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof(host));
    peer.port = ntohs(a->sin6_port);
  }
  peer.host = host;
  return peer;
}

}  // namespace

struct TcpServer::Impl {
  Impl(Broker& b, std::string t, wire::ClassFactory::Client f, kj::Own<kj::ConnectionReceiver> l)
      : broker(b), token(std::move(t)), factory(kj::mv(f)), listener(kj::mv(l)) {
    tasks.add(acceptLoop());
  }

  // One accepted connection.
  struct Peer {
    std::string name;  // "peer HOST:PORT"
    std::string host;  // failed logins count per host
    Connection connection;
    bool loggedIn = false;
    kj::Promise<void> deadline = nullptr;  // for the login
  };
  // Failed logins in a row from one host.
  struct Failures {
    unsigned count = 0;
    kj::TimePoint last = kj::origin<kj::TimePoint>();
  };

  Broker& broker;
  const std::string token;
  wire::ClassFactory::Client factory;
  kj::Own<kj::ConnectionReceiver> listener;
  std::map<uint64_t, std::unique_ptr<Peer>> peers;
  uint64_t nextPeer = 0;
  size_t pending = 0;           // peers that have not logged in
  size_t refusedWhileFull = 0;  // connections closed at once because `pending` was at the cap
  std::map<std::string, Failures> failures;   // by host
  kj::Duration acceptWait = 0 * kj::SECONDS;  // while accepting fails
  // The accept loop and the peers' ends; they refer to everything above, so they end first.
  kj::TaskSet tasks{loggingErrorHandler};

  kj::Timer& timer() { return broker.loop.timer(); }

  kj::Promise<void> acceptLoop() {
    // accept() may fail at once as well as later.
    return kj::evalNow([this] { return listener->accept(); })
        .then(
            [this](kj::Own<kj::AsyncIoStream> stream) {
              if (acceptWait != 0 * kj::SECONDS) {
                log("accepting connections again");
                acceptWait = 0 * kj::SECONDS;
              }
              accepted(kj::mv(stream));
              return acceptLoop();
            },
            [this](kj::Exception&& e) {
              // Most often the process has run out of descriptors (EMFILE, ENFILE): connections
              // wait in the listen queue until some are free again.
              if (acceptWait == 0 * kj::SECONDS)
                log(std::string("accepting connections failed: ") + e.getDescription().cStr() +
                    "; trying again after a wait");
              acceptWait = acceptWait == 0 * kj::SECONDS
                               ? kAcceptRetryFirst
                               : std::min(acceptWait * 2, kAcceptRetryMax);
              return timer().afterDelay(acceptWait).then([this] { return acceptLoop(); });
            });
  }

  void accepted(kj::Own<kj::AsyncIoStream> stream) {
    const PeerAddress address = peerAddress(*stream);
    const std::string name = "peer " + address.host + ":" + std::to_string(address.port);
    if (pending >= kMaxPendingLogins) {
      if (refusedWhileFull++ == 0)
        log("refused " + name + " and any more until some log in or go: " +
            std::to_string(pending) + " connections are waiting to log in");
      return;  // closes it
    }
    if (refusedWhileFull > 0) {
      log("accepting connections to log in again, after refusing " +
          std::to_string(refusedWhileFull));
      refusedWhileFull = 0;
    }
    const uint64_t id = nextPeer++;
    auto peer = std::make_unique<Peer>();
    peer->name = name;
    peer->host = address.host;
    Connection& connection = peer->connection;
    connection.open(kj::mv(stream), capnp::rpc::twoparty::Side::SERVER);
    connection.rpc = kj::heap(capnp::makeRpcServer(*connection.network, kj::heap<Gate>(*this, id)));
    connection.tasks->add(connection.network->onDisconnect().then(
        [this, id, name] { dropLater(id, name + " disconnected"); }));
    peer->deadline =
        timer()
            .afterDelay(toKj(kLoginDeadline))
            .then([this, id, name] {
              log("closed " + name + ": it did not log in within " + seconds(toKj(kLoginDeadline)));
              dropLater(id);
            })
            .eagerlyEvaluate(nullptr);
    ++pending;
    peers.emplace(id, std::move(peer));
    log(name + " connected");
  }

  // Ends a connection once the loop has nothing else to do: the caller may be running on it, and
  // an answer to the peer (its refusal) goes out first. Logs `whyIfStillOpen` when the connection
  // had not been dropped already.
  void dropLater(uint64_t id, std::string whyIfStillOpen = {}) {
    tasks.add(kj::evalLast([this, id, why = std::move(whyIfStillOpen)] {
      auto it = peers.find(id);
      if (it == peers.end()) return;
      if (!it->second->loggedIn) --pending;
      peers.erase(it);
      if (!why.empty()) log(why);
    }));
  }

  // The wait before the next login from a host with `count` failed logins in a row.
  static kj::Duration failedLoginWait(unsigned count) {
    const kj::Duration longest = toKj(kFailedLoginWaitMax);
    kj::Duration wait = toKj(kFailedLoginWait);
    for (unsigned i = 1; i < count && wait < longest; ++i)
      wait = wait * 2;
    return std::min(wait, longest);
  }

  Failures& failureOf(const std::string& host, kj::TimePoint now) {
    std::erase_if(failures, [now](const auto& entry) {
      return now - entry.second.last > toKj(kFailedLoginMemory);
    });
    if (!failures.count(host) && failures.size() >= kMaxFailedAddresses)
      failures.erase(std::min_element(failures.begin(), failures.end(), [](auto& a, auto& b) {
        return a.second.last < b.second.last;
      }));
    return failures[host];
  }

  // The login of peer `id`: true when `offered` is the token. A refused peer is dropped.
  bool login(uint64_t id, std::string_view offered) {
    auto it = peers.find(id);
    if (it == peers.end()) return false;
    Peer& peer = *it->second;
    const kj::TimePoint now = timer().now();
    Failures& failed = failureOf(peer.host, now);
    if (failed.count > 0 && now < failed.last + failedLoginWait(failed.count)) {
      // Not even looked at: guessing goes no faster with more connections.
      log("refused " + peer.name + ": " + std::to_string(failed.count) +
          " failed logins in a row; the next is checked in " +
          seconds(failed.last + failedLoginWait(failed.count) - now));
      dropLater(id);
      return false;
    }
    if (offered.empty() || !sameToken(offered, token)) {
      ++failed.count;
      failed.last = now;
      log("refused " + peer.name + ": " + (offered.empty() ? "no token" : "wrong token") + " (" +
          std::to_string(failed.count) + " failed logins in a row from " + peer.host +
          "; the next is checked after " + seconds(failedLoginWait(failed.count)) + ")");
      dropLater(id);
      return false;
    }
    failures.erase(peer.host);
    if (!peer.loggedIn) {
      peer.loggedIn = true;
      --pending;
      peer.deadline = nullptr;
      log(peer.name + " logged in");
    }
    return true;
  }

  // The bootstrap object of a peer's connection: the factory for the token.
  class Gate final : public wire::Gate::Server {
   public:
    Gate(Impl& server, uint64_t peer) : server_(server), peer_(peer) {}

    kj::Promise<void> login(LoginContext context) override {
      const auto offered = context.getParams().getToken();
      if (!server_.login(peer_, std::string_view(offered.begin(), offered.size())))
        return KJ_EXCEPTION(FAILED, "refused");
      context.getResults().setFactory(server_.factory);
      return kj::READY_NOW;
    }

   private:
    Impl& server_;
    uint64_t peer_;
  };
};

TcpServer::TcpServer(Broker& broker, std::string token, wire::ClassFactory::Client factory,
                     kj::Own<kj::ConnectionReceiver> listener)
    : impl_(std::make_unique<Impl>(broker, std::move(token), kj::mv(factory), kj::mv(listener))) {}

TcpServer::~TcpServer() = default;

unsigned TcpServer::port() const {
  return impl_->listener->getPort();
}

size_t TcpServer::connections() const {
  return impl_->peers.size();
}

int serveTcp(Broker& broker, const Options& options, const std::vector<ServedClass>& classes) {
  const std::filesystem::path file =
      options.tokenFile.empty() ? tokenFileFromEnvironment() : options.tokenFile;
  std::string token = file.empty() ? std::string() : readToken(file);
  if (token.empty()) {
    log(file.empty() ? "--listen needs a token file (--token-file or SNAPWATCH_TOKEN_FILE)"
                     : "no token in " + file.string() + "; not listening");
    return 2;
  }
  kj::UnixEventPort::captureSignal(SIGTERM);
  // A server started with SIGINT ignored (by a host that ends it in order at Ctrl-C) keeps
  // ignoring it.
  struct sigaction interrupt {};
  ::sigaction(SIGINT, nullptr, &interrupt);
  const bool interruptIgnored = interrupt.sa_handler == SIG_IGN;
  if (!interruptIgnored) kj::UnixEventPort::captureSignal(SIGINT);
  auto& io = broker.loop.io;
  const std::string address = listenAddress(*options.listen);
  // A Unix socket ("unix:/path"): one left by a process that was killed is in the way; the
  // socket is for its owner only (the token is checked all the same).
  const bool local = address.rfind("unix:", 0) == 0;
  const std::filesystem::path socketPath = local ? address.substr(5) : std::string();
  if (local) {
    std::error_code ec;
    if (std::filesystem::is_socket(std::filesystem::symlink_status(socketPath, ec)))
      std::filesystem::remove(socketPath, ec);
  }
  kj::Own<kj::ConnectionReceiver> listener;
  try {
    listener =
        io.provider->getNetwork().parseAddress(address, kDefaultPort).wait(io.waitScope)->listen();
  } catch (const kj::Exception& e) {
    log("cannot listen on " + address + ": " + e.getDescription().cStr());
    return 1;
  }
  if (local) {
    std::error_code ec;
    std::filesystem::permissions(
        socketPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    std::cout << "listening on " << address << std::endl;
  } else {
    const std::string host = address.substr(0, address.rfind(':'));
    std::cout << "listening on " << host << ":" << listener->getPort() << std::endl;
  }

  TcpServer server(broker, std::move(token), makeClassFactory(broker, classes), kj::mv(listener));
  auto ended = io.unixEventPort.onSignal(SIGTERM).ignoreResult();
  if (!interruptIgnored)
    ended = ended.exclusiveJoin(io.unixEventPort.onSignal(SIGINT).ignoreResult());
  ended.wait(io.waitScope);
  log("stopping on signal");
  if (local) {
    std::error_code ec;
    std::filesystem::remove(socketPath, ec);
  }
  return 0;
}

}  // namespace sw::broker
