// Internal: the broker's state on a loop (connections to server processes and TCP servers, the
// objects exported and proxied), shared by the broker's sources.
#pragma once

#include <capnp/rpc-twoparty.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/variant.h"
#include "platform/broker/broker.capnp.h"
#include "platform/broker/loop_impl.h"

namespace sw::broker {

using wire::Dispatch;

// How long a creation may take before it counts as failed: a server that never answers must
// not hang its client.
constexpr auto kCreateBound = 30 * kj::SECONDS;

inline capnp::Text::Reader text(const std::string& s) {
  return capnp::Text::Reader(s.data(), s.size());
}
// By size: an automation string may hold character 0.
inline std::string fromText(capnp::Text::Reader t) {
  return std::string(t.begin(), t.size());
}

// Logs why `progId` cannot be created and raises 429.
[[noreturn]] void cannotCreate(std::string_view progId, std::string_view reason);

struct Broker;
Broker& brokerOf(EventLoop::Impl& loop);
Broker& currentBroker();

class LoggingErrorHandler final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&& e) override {
    if (e.getType() != kj::Exception::Type::DISCONNECTED)
      log(std::string("task failed: ") + e.getDescription().cStr());
  }
};
extern LoggingErrorHandler loggingErrorHandler;

// One connection to a peer process: the stream, the RPC system on it, and the tasks that
// watch it (they end with it).
struct Connection {
  kj::Own<kj::AsyncIoStream> stream;
  kj::Own<capnp::TwoPartyVatNetwork> network;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
  kj::Own<kj::TaskSet> tasks;
  bool ended = false;

  void open(kj::Own<kj::AsyncIoStream> s, capnp::rpc::twoparty::Side side) {
    stream = kj::mv(s);
    network = kj::heap<capnp::TwoPartyVatNetwork>(*stream, side);
    tasks = kj::heap<kj::TaskSet>(loggingErrorHandler);
    tasks->add(network->onDisconnect().then([this] { ended = true; }));
  }
  void close() {
    // The RPC system refers to the network, the network to the stream.
    tasks = nullptr;
    rpc = nullptr;
    network = nullptr;
    stream = nullptr;
  }
  virtual ~Connection() { close(); }
};

// A server process this process started, on the other end of a socketpair.
struct ServerProcess : Connection {
  std::string executable;
  pid_t pid = 0;
  bool exited = false;
  kj::Maybe<wire::ClassFactory::Client> factory;
};

// A TCP server this process is logged in to.
struct RemoteServer : Connection {
  std::string address;
  kj::Maybe<wire::ClassFactory::Client> factory;
};

class RemoteObject;
class ObjectServer;

struct Broker : LoopExtension {
  explicit Broker(EventLoop::Impl& l)
      : loop(l), tasks(kj::heap<kj::TaskSet>(loggingErrorHandler)) {}
  ~Broker() noexcept override;

  EventLoop::Impl& loop;
  kj::Own<kj::TaskSet> tasks;  // end with the broker

  // Identity: the same local object crosses as the same capability, and a capability that
  // comes back to the process that exported it is the local object again.
  std::unordered_map<const Object*, ObjectServer*> exportsByObject;
  std::unordered_map<const capnp::ClientHook*, ObjectServer*> exportsByHook;
  std::unordered_map<const capnp::ClientHook*, std::weak_ptr<RemoteObject>> proxiesByHook;

  std::map<std::string, std::unique_ptr<ServerProcess>> servers;  // by executable
  // Servers replaced by a newer process of the same executable while still ending.
  std::vector<std::unique_ptr<ServerProcess>> retired;
  bool listed(const ServerProcess* server) const {
    for (auto& [exe, s] : servers)
      if (s.get() == server) return true;
    for (auto& s : retired)
      if (s.get() == server) return true;
    return false;
  }
  void unlist(const ServerProcess* server) {
    std::erase_if(servers, [server](const auto& entry) { return entry.second.get() == server; });
    std::erase_if(retired, [server](const auto& s) { return s.get() == server; });
  }
  void retire(std::map<std::string, std::unique_ptr<ServerProcess>>::iterator it) {
    if (!it->second->exited) retired.push_back(std::move(it->second));
    servers.erase(it);
  }
  std::map<std::string, std::unique_ptr<RemoteServer>> remotes;  // by address
  std::map<std::string, void*> libraries;                        // in-process, by path

  // Serving: the process ends when its client has gone or nothing it made is alive.
  bool endWhenIdle = false;
  bool madeAny = false;
  std::vector<std::weak_ptr<Object>> made;
  kj::Maybe<kj::Own<kj::PromiseFulfiller<void>>> idle;
  void checkIdleLater();
  // Runs the loop until every server this process started has exited, within `bound`.
  void waitForExits(kj::Duration bound);
  void afterCallback() override { checkIdleLater(); }

  Dispatch::Client exportObject(const ObjectRef& object);
  void writeValue(wire::Value::Builder out, const Variant& value);
  Variant readValue(wire::Value::Reader in);

  void endLater(std::function<void()> fn) {
    if (tasks) tasks->add(kj::evalLater([fn = std::move(fn)] { fn(); }));
  }
};

}  // namespace sw::broker
