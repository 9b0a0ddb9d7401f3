// Creation by ProgID: an in-process library, or a server process started on first use.
#include "platform/broker/creation.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "common/automation_error.h"
#include "common/class_registry.h"
#include "platform/broker/broker.h"
#include "platform/broker/inproc_server.h"

extern char** environ;

namespace sw::broker {

namespace {

// Loads the class's library at most once per path, asks its DllGetClassObject export for the
// CLSID, and reports each failure through cannotCreate with the path and the reason.
ObjectRef createInproc(std::string_view progId, const ClassEntry& entry, Broker* broker,
                       std::map<std::string, void*>& fallbackLibraries) {
  // Without a loop, the caller's fallback map stands in for the broker's.
  auto& libraries = broker ? broker->libraries : fallbackLibraries;
  const std::string path = entry.server.string();
  void* library = nullptr;
  if (auto it = libraries.find(path); it != libraries.end()) {
    library = it->second;
  } else {
    // Libraries stay loaded for the life of the process: objects and their code may be
    // referenced from anywhere.
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) cannotCreate(progId, std::string("cannot load ") + path + ": " + dlerror());
    // Cached only after a successful load, so a path that failed is tried again on the next
    // creation.
    libraries[path] = library;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
  if (!getClassObject) cannotCreate(progId, path + " has no DllGetClassObject");
  ObjectRef object;
  std::string reason;
  // Success needs both kInprocOk and a non-null object; the library may explain a failure in
  // `reason`.
  const int rc = getClassObject(entry.clsid.c_str(), &object, &reason);
  if (rc != kInprocOk || !object)
    cannotCreate(progId, path + " did not make the object (code " + std::to_string(rc) + ")" +
                             (reason.empty() ? "" : ": " + reason));
  return object;
}

// Starts the executable with its end of a socket pair as descriptor 3 and watches for its exit.
// Returns it with a Cap'n Proto client connection whose bootstrap is the server's class factory.
std::unique_ptr<ServerProcess> spawnServer(Broker& broker, std::string_view progId,
                                           const std::string& executable) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    cannotCreate(progId, std::string("socketpair: ") + strerror(errno));
  int childEnd = fds[1];
  if (childEnd == 3) {
    // dup2 onto the same number would keep close-on-exec.
    childEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
  // Nothing else of this process leaks into the server.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with no signal blocked and SIGPIPE at its default, rather than inheriting
  // this process's mask and its ignored SIGPIPE.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = executable;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copy of the child end is closed whether or not the spawn worked; on failure the
  // parent end goes too.
  close(childEnd);
  if (rc != 0) {
    close(fds[0]);
    cannotCreate(progId, "cannot start " + executable + ": " + strerror(rc));
  }

  auto server = std::make_unique<ServerProcess>();
  server->executable = executable;
  server->pid = pid;
  ServerProcess* raw = server.get();
  // onChildExit holds a reference to the pid, so the pid lives on the heap and is attached to the
  // watch promise.
  auto watched = kj::heap<kj::Maybe<pid_t>>(pid);
  auto& watchedRef = *watched;
  auto onExit = [&broker, raw, executable, pid](int status) {
    // The process table entry is gone: `raw` may only be touched while it is still listed.
    std::string how = WIFEXITED(status) ? "exited with code " + std::to_string(WEXITSTATUS(status))
                      : WIFSIGNALED(status)
                          ? "was killed by signal " + std::to_string(WTERMSIG(status))
                          : "ended";
    // A clean exit with code 0 is not logged.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      log("server " + executable + " (pid " + std::to_string(pid) + ") " + how);
    if (!broker.listed(raw)) return;
    raw->exited = true;
    raw->ended = true;
    broker.loop.notify();
    // Later creations start a new process. Proxies to its objects now fail their calls.
    broker.endLater([&broker, raw] { broker.unlist(raw); });
  };
  broker.tasks->add(broker.loop.io.unixEventPort.onChildExit(watchedRef)
                        .then(kj::mv(onExit))
                        .attach(kj::mv(watched)));
  // The parent's end is handed over with its ownership; this process is the client side of the
  // two-party connection.
  server->open(broker.loop.io.lowLevelProvider->wrapSocketFd(
                   fds[0], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP |
                               kj::LowLevelAsyncIoProvider::ALREADY_CLOEXEC),
               capnp::rpc::twoparty::Side::CLIENT);
  server->rpc = kj::heap(capnp::makeRpcClient(*server->network));
  capnp::MallocMessageBuilder message;
  auto vat = message.initRoot<capnp::rpc::twoparty::VatId>();
  vat.setSide(capnp::rpc::twoparty::Side::SERVER);
  // Asking the SERVER side for its bootstrap yields the class factory the child set up, typed as
  // wire::ClassFactory.
  server->factory = server->rpc->bootstrap(vat).castAs<wire::ClassFactory>();
  return server;
}

}  // namespace

// Sends the ProgID and, when the entry is known, its CLSID. It waits for the reply or for
// kCreateBound, whichever comes first; a timeout fails the wait with an exception.
ObjectRef requestObject(Broker& broker, wire::ClassFactory::Client& factory,
                        std::string_view progId, const ClassEntry* entry) {
  auto request = factory.createObjectRequest();
  // Without an entry the CLSID is sent empty, which the factory's matching ignores.
  std::string p(progId), c = entry ? entry->clsid : std::string();
  request.setProgId(text(p));
  request.setClsid(text(c));
  auto response = waitFor<capnp::Response<wire::ClassFactory::CreateObjectResults>>(
      request.send().exclusiveJoin(
          broker.loop.realTimer()
              .afterDelay(kCreateBound)
              .then([]() -> capnp::Response<wire::ClassFactory::CreateObjectResults> {
                KJ_FAIL_REQUIRE("the server did not answer in time");
              })));
  // A failed reply carries the server's error number and description into the creation error.
  if (response.getFailed()) {
    auto e = response.getError();
    cannotCreate(progId, "the server failed: error " + std::to_string(e.getNumber()) + " " +
                             std::string(e.getDescription().cStr()));
  }
  Variant object;
  {
    // Wrap the capability like any other object value.
    Dispatch::Client client = response.getObject();
    capnp::MallocMessageBuilder message;
    auto value = message.initRoot<wire::Value>();
    value.setObject(kj::mv(client));
    object = broker.readValue(value.asReader());
  }
  return object.toObject();
}

// Resolves the ProgID in the default registry, read afresh on each call. It then loads an
// in-process library, or asks a reused or newly started server's factory for the object.
ObjectRef createObject(std::string_view progId) {
  const ClassRegistry registry(ClassRegistry::defaultPath());
  std::optional<ClassEntry> entry;
  try {
    entry = registry.resolve(progId);
  } catch (...) {
    cannotCreate(progId,
                 "cannot read " + registry.path().string() + ": " + currentError().description());
  }
  if (!entry) cannotCreate(progId, "not registered in " + registry.path().string());
  if (entry->kind == ClassEntry::Kind::InprocServer) {
    static std::map<std::string, void*> librariesWithoutLoop;
    return createInproc(progId, *entry,
                        EventLoop::exists() ? &brokerOf(EventLoop::current().impl()) : nullptr,
                        librariesWithoutLoop);
  }
  if (!EventLoop::exists()) cannotCreate(progId, "no event loop in this process");
  Broker& broker = currentBroker();
  const std::string executable = entry->server.string();
  // A server that has just ended may still be listed; one retry starts a fresh process.
  for (int attempt = 0;; ++attempt) {
    auto it = broker.servers.find(executable);
    bool fresh = false;
    // Servers are keyed by executable path, so classes of one executable share one process; an
    // ended one is retired before a replacement is spawned.
    if (it == broker.servers.end() || it->second->ended) {
      if (it != broker.servers.end()) broker.retire(it);
      it = broker.servers.end();
      fresh = true;
      it = broker.servers.emplace(executable, spawnServer(broker, progId, executable)).first;
      fresh = true;
    }
    ServerProcess& server = *it->second;
    // Kept so that, after a failure, the same process can be told apart from a replacement under
    // the same key.
    const pid_t serverPid = server.pid;
    try {
      KJ_IF_MAYBE (factory, server.factory) {
        return requestObject(broker, *factory, progId, &*entry);
      }
      cannotCreate(progId, "no class factory");
    } catch (const AutomationError& e) {
      // The server refused the class itself, so there is no retry and the error goes up as it is.
      if (e.number() == kErrCantCreateObject) throw;
      // Only a reused server that lost its connection on attempt 0 is retried. For example, the
      // request fails with kErrServerUnavailable, the entry is marked ended, and attempt 1 finds
      // it ended and spawns afresh. Any failure there is reported below, so there are at most two
      // attempts.
      if (!fresh && attempt == 0 && e.number() == kErrServerUnavailable) {
        // While the request waited, the ending process may have been unlisted and freed.
        auto again = broker.servers.find(executable);
        if (again != broker.servers.end() && again->second->pid == serverPid)
          again->second->ended = true;
        continue;
      }
      cannotCreate(progId, "server " + executable + " ended during start (error " +
                               std::to_string(e.number()) + " " + e.description() + ")");
    }
  }
}

// Returns 0 without a loop, for a ProgID that is not a registered local server, or when its
// process was never started here or has exited. A server marked ended whose exit is not yet seen
// still reports its pid.
pid_t serverProcessId(std::string_view progId) {
  if (!EventLoop::exists()) return 0;
  auto entry = ClassRegistry(ClassRegistry::defaultPath()).resolve(progId);
  if (!entry || entry->kind != ClassEntry::Kind::LocalServer) return 0;
  Broker& broker = currentBroker();
  auto it = broker.servers.find(entry->server.string());
  return it == broker.servers.end() || it->second->exited ? 0 : it->second->pid;
}

}  // namespace sw::broker
