// The client's end of TCP serving: objects made on a server that listens with --listen.
#include "common/automation_error.h"
#include "platform/broker/broker.h"
#include "platform/broker/creation.h"
#include "platform/broker/token.h"

namespace sw::broker {

// Creates progId on a server that listens at `address`, keeping one logged-in connection in
// broker.remotes for each address and token file.
ObjectRef createObjectAt(std::string_view address, std::string_view progId,
                         const std::filesystem::path& tokenFile) {
  if (!EventLoop::exists()) cannotCreate(progId, "no event loop in this process");
  Broker& broker = currentBroker();
  // An empty tokenFile argument falls back to the file named by the environment.
  const std::filesystem::path file = tokenFile.empty() ? tokenFileFromEnvironment() : tokenFile;
  // A connection is logged in with one token: reuse it only for the same token file.
  const std::string key = std::string(address) + " " + file.string();
  // Retries at most once: the loop continues only from attempt 0, and only when a reused
  // connection reports the server unavailable.
  for (int attempt = 0;; ++attempt) {
    auto it = broker.remotes.find(key);
    bool fresh = false;
    const RemoteServer* asked = nullptr;
    try {
      // A connection marked ended is unlisted and replaced by a fresh one.
      if (it == broker.remotes.end() || it->second->ended) {
        if (it != broker.remotes.end()) broker.remotes.erase(it);
        it = broker.remotes.end();
        fresh = true;
        if (file.empty()) cannotCreate(progId, "no token file for " + std::string(address));
        const std::string token = readToken(file);
        if (token.empty()) cannotCreate(progId, "no token in " + file.string());
        auto remote = std::make_unique<RemoteServer>();
        remote->address = std::string(address);
        auto& network = broker.loop.io.provider->getNetwork();
        // Connecting races a real-time timer, so a server that does not answer fails after
        // kCreateBound with "connection timed out".
        auto stream = waitFor<kj::Own<kj::AsyncIoStream>>(
            network.parseAddress(remote->address, kDefaultPort)
                .then([](kj::Own<kj::NetworkAddress> a) { return a->connect(); })
                .exclusiveJoin(broker.loop.realTimer()
                                   .afterDelay(kCreateBound)
                                   .then([]() -> kj::Own<kj::AsyncIoStream> {
                                     KJ_FAIL_REQUIRE("connection timed out");
                                   })));
        remote->open(kj::mv(stream), capnp::rpc::twoparty::Side::CLIENT);
        remote->rpc = kj::heap(capnp::makeRpcClient(*remote->network));
        capnp::MallocMessageBuilder message;
        auto vat = message.initRoot<capnp::rpc::twoparty::VatId>();
        // Asks for the server side's bootstrap object, the Gate, which hands out the class factory
        // only for the right token and fails the login otherwise.
        vat.setSide(capnp::rpc::twoparty::Side::SERVER);
        auto gate = remote->rpc->bootstrap(vat).castAs<wire::Gate>();
        auto login = gate.loginRequest();
        login.setToken(text(token));
        auto answer = waitFor<capnp::Response<wire::Gate::LoginResults>>(login.send());
        remote->factory = answer.getFactory();
        // Listed only after a successful login, so a failed connect or login leaves no entry to
        // reuse.
        it = broker.remotes.emplace(key, std::move(remote)).first;
        fresh = true;
      }
      asked = it->second.get();
      KJ_IF_MAYBE (factory, it->second->factory) {
        return requestObject(broker, *factory, progId, nullptr);
      }
      cannotCreate(progId, "no class factory at " + std::string(address));
    } catch (const AutomationError& e) {
      // Cannot-create errors already name the class and reason, so they pass on unchanged.
      if (e.number() == kErrCantCreateObject) throw;
      if (!fresh && attempt == 0 && e.number() == kErrServerUnavailable) {
        // While the request waited, the lost connection may have been unlisted and freed.
        auto again = broker.remotes.find(key);
        // The entry is marked only when it is still the connection that was asked; the retry then
        // finds it ended and connects again.
        if (again != broker.remotes.end() && again->second.get() == asked)
          again->second->ended = true;
        continue;
      }
      // Any other failure, on a fresh connection or on the retry, is reported as cannot-create
      // with the server's address and the error's number and description.
      cannotCreate(progId, "server at " + std::string(address) + ": error " +
                               std::to_string(e.number()) + " " + e.description());
    }
  }
}

}  // namespace sw::broker
