#include "platform/broker/broker.h"

#include <arpa/inet.h>
#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "common/automation_error.h"
#include "common/class_registry.h"
#include "platform/broker/broker.capnp.h"
#include "platform/broker/inproc_server.h"
#include "platform/broker/loop_impl.h"

extern char** environ;

namespace sw::broker {

namespace {

LogSink& logSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void setLogSink(LogSink sink) {
  logSink() = std::move(sink);
}

void log(std::string_view line) {
  if (logSink()) {
    logSink()(line);
    return;
  }
  std::cerr << "broker[" << getpid() << "]: " << line << std::endl;
}

namespace {

using wire::Dispatch;

// How long a creation may take before it counts as failed: a server that never answers must
// not hang its client.
constexpr auto kCreateBound = 30 * kj::SECONDS;
// How long the loop's end waits for the servers it started to exit before it kills them.
constexpr auto kExitBound = 5 * kj::SECONDS;

capnp::Text::Reader text(const std::string& s) {
  return capnp::Text::Reader(s.data(), s.size());
}
// By size: an automation string may hold character 0.
std::string fromText(capnp::Text::Reader t) {
  return std::string(t.begin(), t.size());
}

[[noreturn]] void cannotCreate(std::string_view progId, std::string_view reason) {
  log("cannot create " + std::string(progId) + ": " + std::string(reason));
  raiseError(kErrCantCreateObject);
}

struct Broker;
Broker& brokerOf(EventLoop::Impl& loop);

class LoggingErrorHandler final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&& e) override {
    if (e.getType() != kj::Exception::Type::DISCONNECTED)
      log(std::string("task failed: ") + e.getDescription().cStr());
  }
};
LoggingErrorHandler loggingErrorHandler;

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

Broker& brokerOf(EventLoop::Impl& loop) {
  if (!loop.broker) loop.broker = std::make_unique<Broker>(loop);
  return static_cast<Broker&>(*loop.broker);
}

Broker& currentBroker() {
  return brokerOf(EventLoop::current().impl());
}

// An object of another process, seen here as an ordinary automation object.
class RemoteObject final : public Object {
 public:
  RemoteObject(Broker& broker, Dispatch::Client client, const capnp::ClientHook* hook)
      : broker_(&broker), client_(kj::mv(client)), hook_(hook) {}
  ~RemoteObject() noexcept override {
    // Releasing the capability tells the other process at the loop's next turn.
    if (broker_) broker_->proxiesByHook.erase(hook_);
  }

  Variant invoke(std::string_view member, InvokeKind kind, Args& args) override {
    auto self =
        shared_from_this();  // a handler served while waiting may drop the caller's reference
    if (!broker_) raiseError(kErrServerUnavailable);
    Broker& broker = *broker_;
    auto request = client_.invokeRequest();
    std::string memberText(member);
    request.setMember(text(memberText));
    request.setKind(kind == InvokeKind::Get   ? wire::InvokeKind::GET
                    : kind == InvokeKind::Put ? wire::InvokeKind::PUT
                                              : wire::InvokeKind::METHOD);
    auto list = request.initArgs(static_cast<unsigned>(args.size()));
    for (size_t i = 0; i < args.size(); ++i)
      broker.writeValue(list[i], args[i]);
    auto response = waitFor<capnp::Response<Dispatch::InvokeResults>>(request.send());
    if (response.getFailed()) {
      auto e = response.getError();
      throw AutomationError(e.getNumber(), e.getDescription(), e.getSource());
    }
    for (auto out : response.getOutArgs())
      if (out.getIndex() < args.size()) args[out.getIndex()] = broker.readValue(out.getValue());
    return broker.readValue(response.getResult());
  }

  Dispatch::Client client() { return client_; }
  // The loop is ending: let go of the capability while the RPC system still exists.
  void detach() {
    client_ = Dispatch::Client(nullptr);
    broker_ = nullptr;
  }

 private:
  Broker* broker_;
  Dispatch::Client client_;
  const capnp::ClientHook* hook_;
};

void fillError(wire::Error::Builder out, const AutomationError& e) {
  out.setNumber(e.number());
  out.setDescription(text(e.description()));
  out.setSource(text(e.source()));
}

// The current exception as an automation error, with transport failures translated.
AutomationError caughtError() {
  try {
    throw;
  } catch (const kj::Exception& e) {
    forgetUnwoundFrames();
    return toAutomationError(e);
  } catch (...) {
    forgetUnwoundFrames();
    return currentError();
  }
}

// A local object exported to other processes.
class ObjectServer final : public Dispatch::Server {
 public:
  ObjectServer(Broker& broker, ObjectRef object) : broker_(broker), object_(std::move(object)) {}
  ~ObjectServer() noexcept(false) {
    broker_.exportsByObject.erase(object_.get());
    broker_.exportsByHook.erase(hook_);
    broker_.checkIdleLater();
  }

  void setHook(const capnp::ClientHook* hook) { hook_ = hook; }
  Dispatch::Client self() { return thisCap().castAs<Dispatch>(); }
  const ObjectRef& object() const { return object_; }

  kj::Promise<void> invoke(InvokeContext context) override {
    // The member may call other processes and wait, so it runs on a fiber.
    return broker_.loop.fibers.startFiber(
        [&broker = broker_, object = object_, context](kj::WaitScope& ws) mutable {
          FiberScope scope(ws);
          auto params = context.getParams();
          auto results = context.getResults();
          try {
            Args args;
            args.reserve(params.getArgs().size());
            for (auto a : params.getArgs())
              args.push_back(broker.readValue(a));
            const Args passed = args;
            std::string member = params.getMember();
            InvokeKind kind = params.getKind() == wire::InvokeKind::GET   ? InvokeKind::Get
                              : params.getKind() == wire::InvokeKind::PUT ? InvokeKind::Put
                                                                          : InvokeKind::Method;
            context.releaseParams();
            Variant result = object->invoke(member, kind, args);
            broker.writeValue(results.initResult(), result);
            std::vector<size_t> changed;
            for (size_t i = 0; i < passed.size() && i < args.size(); ++i)
              if (!(args[i] == passed[i])) changed.push_back(i);
            if (!changed.empty()) {
              auto outs = results.initOutArgs(static_cast<unsigned>(changed.size()));
              for (size_t j = 0; j < changed.size(); ++j) {
                outs[j].setIndex(static_cast<uint32_t>(changed[j]));
                broker.writeValue(outs[j].initValue(), args[changed[j]]);
              }
            }
          } catch (const kj::CanceledException&) {
            forgetUnwoundFrames();
            throw;  // the call was cancelled: the fiber's stack is being unwound
          } catch (...) {
            forgetUnwoundFrames();
            results.setFailed(true);
            fillError(results.initError(), caughtError());
          }
          broker.checkIdleLater();
        });
  }

 private:
  Broker& broker_;
  ObjectRef object_;
  const capnp::ClientHook* hook_ = nullptr;
};

Broker::~Broker() noexcept {
  // Proxies that outlive the loop fail their calls instead of touching a dead RPC system.
  for (auto& [hook, weak] : proxiesByHook)
    if (auto proxy = weak.lock()) proxy->detach();
  proxiesByHook.clear();
  remotes.clear();
  // Closing the sockets tells each server its client has gone; give them a bounded time to
  // exit, then make sure.
  for (auto it = servers.begin(); it != servers.end();)
    retire(it++);
  for (auto& server : retired) {
    server->factory = nullptr;
    server->close();
  }
  waitForExits(kExitBound);
  bool killed = false;
  for (auto& server : retired) {
    if (!server->exited && server->pid > 0) {
      log("server " + server->executable + " (pid " + std::to_string(server->pid) +
          ") did not exit; killing it");
      kill(server->pid, SIGKILL);
      killed = true;
    }
  }
  if (killed) waitForExits(kExitBound);
  retired.clear();
  tasks = nullptr;
}

void Broker::waitForExits(kj::Duration bound) {
  try {
    auto& clock = loop.realTimer();
    const kj::TimePoint deadline = clock.now() + bound;
    for (;;) {
      bool allExited = true;
      for (auto& server : retired)
        allExited = allExited && server->exited;
      if (allExited || clock.now() >= deadline) return;
      clock.afterDelay(1 * kj::MILLISECONDS).wait(loop.io.waitScope);
    }
  } catch (const kj::Exception& e) {
    forgetUnwoundFrames();
    log(std::string("while waiting for servers to exit: ") + e.getDescription().cStr());
  }
}

void Broker::checkIdleLater() {
  loop.notify();
  if (!endWhenIdle) return;
  endLater([this] {
    if (!madeAny || !exportsByHook.empty()) return;
    for (auto& w : made)
      if (!w.expired()) return;
    KJ_IF_MAYBE (f, idle) {
      (*f)->fulfill();
    }
  });
}

Dispatch::Client Broker::exportObject(const ObjectRef& object) {
  if (auto it = exportsByObject.find(object.get()); it != exportsByObject.end())
    return it->second->self();
  auto server = kj::heap<ObjectServer>(*this, object);
  ObjectServer* raw = server.get();
  Dispatch::Client client = kj::mv(server);
  Dispatch::Client copy = client;
  const capnp::ClientHook* hook = capnp::ClientHook::from(kj::mv(copy)).get();
  raw->setHook(hook);
  exportsByObject[object.get()] = raw;
  exportsByHook[hook] = raw;
  return client;
}

void Broker::writeValue(wire::Value::Builder out, const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty:
      out.setEmpty();
      break;
    case Variant::Type::Object: {
      const ObjectRef& object = *value.getIf<ObjectRef>();
      if (!object) {
        out.setNothing();
      } else if (auto* remote = dynamic_cast<RemoteObject*>(object.get())) {
        out.setObject(remote->client());
      } else {
        out.setObject(exportObject(object));
      }
      break;
    }
    case Variant::Type::Boolean:
      out.setBoolean(*value.getIf<bool>());
      break;
    case Variant::Type::Integer:
      out.setInteger(*value.getIf<int16_t>());
      break;
    case Variant::Type::Long:
      out.setLong(*value.getIf<int32_t>());
      break;
    case Variant::Type::Double:
      out.setDouble(*value.getIf<double>());
      break;
    case Variant::Type::Date:
      out.setDate(value.getIf<Date>()->serial);
      break;
    case Variant::Type::String:
      out.setString(text(*value.getIf<std::string>()));
      break;
    case Variant::Type::StringArray: {
      const auto& items = *value.getIf<std::vector<std::string>>();
      auto list = out.initStringArray(static_cast<unsigned>(items.size()));
      for (size_t i = 0; i < items.size(); ++i)
        list.set(i, text(items[i]));
      break;
    }
  }
}

Variant Broker::readValue(wire::Value::Reader in) {
  switch (in.which()) {
    case wire::Value::EMPTY:
      return Variant();
    case wire::Value::NOTHING:
      return Variant::nothing();
    case wire::Value::OBJECT: {
      Dispatch::Client client = in.getObject();
      Dispatch::Client copy = client;
      const capnp::ClientHook* hook = capnp::ClientHook::from(kj::mv(copy)).get();
      if (auto it = exportsByHook.find(hook); it != exportsByHook.end())
        return Variant(it->second->object());
      if (auto it = proxiesByHook.find(hook); it != proxiesByHook.end())
        if (auto proxy = it->second.lock()) return Variant(ObjectRef(proxy));
      auto proxy = std::make_shared<RemoteObject>(*this, kj::mv(client), hook);
      proxiesByHook[hook] = proxy;
      return Variant(ObjectRef(proxy));
    }
    case wire::Value::BOOLEAN:
      return Variant(in.getBoolean());
    case wire::Value::INTEGER:
      return Variant(in.getInteger());
    case wire::Value::LONG:
      return Variant(in.getLong());
    case wire::Value::DOUBLE:
      return Variant(in.getDouble());
    case wire::Value::DATE:
      return Variant(Date{in.getDate()});
    case wire::Value::STRING:
      return Variant(fromText(in.getString()));
    case wire::Value::STRING_ARRAY: {
      std::vector<std::string> items;
      for (auto t : in.getStringArray())
        items.push_back(fromText(t));
      return Variant(std::move(items));
    }
  }
  return Variant();
}

// --- creation ----------------------------------------------------------------------------------

ObjectRef createInproc(std::string_view progId, const ClassEntry& entry, Broker* broker,
                       std::map<std::string, void*>& fallbackLibraries) {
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
    libraries[path] = library;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
  if (!getClassObject) cannotCreate(progId, path + " has no DllGetClassObject");
  ObjectRef object;
  std::string reason;
  const int rc = getClassObject(entry.clsid.c_str(), &object, &reason);
  if (rc != kInprocOk || !object)
    cannotCreate(progId, path + " did not make the object (code " + std::to_string(rc) + ")" +
                             (reason.empty() ? "" : ": " + reason));
  return object;
}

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
  close(childEnd);
  if (rc != 0) {
    close(fds[0]);
    cannotCreate(progId, "cannot start " + executable + ": " + strerror(rc));
  }

  auto server = std::make_unique<ServerProcess>();
  server->executable = executable;
  server->pid = pid;
  ServerProcess* raw = server.get();
  auto watched = kj::heap<kj::Maybe<pid_t>>(pid);
  auto& watchedRef = *watched;
  auto onExit = [&broker, raw, executable, pid](int status) {
    // The process table entry is gone: `raw` may only be touched while it is still listed.
    std::string how = WIFEXITED(status) ? "exited with code " + std::to_string(WEXITSTATUS(status))
                      : WIFSIGNALED(status)
                          ? "was killed by signal " + std::to_string(WTERMSIG(status))
                          : "ended";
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
  server->open(broker.loop.io.lowLevelProvider->wrapSocketFd(
                   fds[0], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP |
                               kj::LowLevelAsyncIoProvider::ALREADY_CLOEXEC),
               capnp::rpc::twoparty::Side::CLIENT);
  server->rpc = kj::heap(capnp::makeRpcClient(*server->network));
  capnp::MallocMessageBuilder message;
  auto vat = message.initRoot<capnp::rpc::twoparty::VatId>();
  vat.setSide(capnp::rpc::twoparty::Side::SERVER);
  server->factory = server->rpc->bootstrap(vat).castAs<wire::ClassFactory>();
  return server;
}

// Asks a factory for an object, within the creation bound.
ObjectRef requestObject(Broker& broker, wire::ClassFactory::Client& factory,
                        std::string_view progId, const ClassEntry* entry) {
  auto request = factory.createObjectRequest();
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

std::string readToken(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
    token.pop_back();
  return token;
}

std::filesystem::path tokenFileFromEnvironment() {
  const char* file = std::getenv("SNAPWATCH_TOKEN_FILE");
  return file && *file ? std::filesystem::path(file) : std::filesystem::path();
}

// Compares without stopping at the first difference, so the time taken does not tell a peer
// how much of a guess was right.
bool sameToken(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() != b.size();
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    diff |= static_cast<unsigned char>(i < a.size() ? a[i] : 0) ^
            static_cast<unsigned char>(i < b.size() ? b[i] : 0);
  return diff == 0;
}

}  // namespace

ObjectRef createObject(std::string_view progId) {
  const ClassRegistry registry(ClassRegistry::defaultPath());
  std::optional<ClassEntry> entry;
  try {
    entry = registry.resolve(progId);
  } catch (...) {
    forgetUnwoundFrames();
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
    if (it == broker.servers.end() || it->second->ended) {
      if (it != broker.servers.end()) broker.retire(it);
      it = broker.servers.end();
      fresh = true;
      it = broker.servers.emplace(executable, spawnServer(broker, progId, executable)).first;
      fresh = true;
    }
    ServerProcess& server = *it->second;
    const pid_t serverPid = server.pid;
    try {
      KJ_IF_MAYBE (factory, server.factory) {
        return requestObject(broker, *factory, progId, &*entry);
      }
      cannotCreate(progId, "no class factory");
    } catch (const AutomationError& e) {
      forgetUnwoundFrames();
      if (e.number() == kErrCantCreateObject) throw;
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

ObjectRef createObjectAt(std::string_view address, std::string_view progId,
                         const std::filesystem::path& tokenFile) {
  if (!EventLoop::exists()) cannotCreate(progId, "no event loop in this process");
  Broker& broker = currentBroker();
  const std::filesystem::path file = tokenFile.empty() ? tokenFileFromEnvironment() : tokenFile;
  // A connection is logged in with one token: reuse it only for the same token file.
  const std::string key = std::string(address) + " " + file.string();
  for (int attempt = 0;; ++attempt) {
    auto it = broker.remotes.find(key);
    bool fresh = false;
    try {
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
        vat.setSide(capnp::rpc::twoparty::Side::SERVER);
        auto gate = remote->rpc->bootstrap(vat).castAs<wire::Gate>();
        auto login = gate.loginRequest();
        login.setToken(text(token));
        auto answer = waitFor<capnp::Response<wire::Gate::LoginResults>>(login.send());
        remote->factory = answer.getFactory();
        it = broker.remotes.emplace(key, std::move(remote)).first;
        fresh = true;
      }
      KJ_IF_MAYBE (factory, it->second->factory) {
        return requestObject(broker, *factory, progId, nullptr);
      }
      cannotCreate(progId, "no class factory at " + std::string(address));
    } catch (const AutomationError& e) {
      forgetUnwoundFrames();
      if (e.number() == kErrCantCreateObject) throw;
      if (!fresh && attempt == 0 && e.number() == kErrServerUnavailable) {
        it->second->ended = true;
        continue;
      }
      cannotCreate(progId, "server at " + std::string(address) + ": error " +
                               std::to_string(e.number()) + " " + e.description());
    }
  }
}

Args raiseEvent(const ObjectRef& self, const ObjectRef& sink, std::string_view event, Args args) {
  if (!sink) return args;
  ObjectRef keep = self;
  try {
    callMethodByRef(sink, event, args);
  } catch (const AutomationError& e) {
    forgetUnwoundFrames();
    log("event " + std::string(event) + " failed: error " + std::to_string(e.number()) + " " +
        e.description());
  }
  return args;
}

pid_t serverProcessId(std::string_view progId) {
  if (!EventLoop::exists()) return 0;
  auto entry = ClassRegistry(ClassRegistry::defaultPath()).resolve(progId);
  if (!entry || entry->kind != ClassEntry::Kind::LocalServer) return 0;
  Broker& broker = currentBroker();
  auto it = broker.servers.find(entry->server.string());
  return it == broker.servers.end() || it->second->exited ? 0 : it->second->pid;
}

// --- serving -----------------------------------------------------------------------------------

namespace {

class Factory final : public wire::ClassFactory::Server {
 public:
  Factory(Broker& broker, const std::vector<ServedClass>& classes)
      : broker_(broker), classes_(classes) {}

  kj::Promise<void> createObject(CreateObjectContext context) override {
    return broker_.loop.fibers.startFiber([this, context](kj::WaitScope& ws) mutable {
      FiberScope scope(ws);
      auto params = context.getParams();
      const std::string clsid = params.getClsid(), progId = params.getProgId();
      auto results = context.getResults();
      try {
        const ServedClass* served = nullptr;
        for (const auto& c : classes_)
          if ((!clsid.empty() && equalsIgnoreCase(c.clsid, clsid)) ||
              (!progId.empty() && equalsIgnoreCase(c.progId, progId)))
            served = &c;
        if (!served)
          raiseError(kErrCantCreateObject, "Class not served here: " + progId + " " + clsid);
        ObjectRef object = served->create();
        if (!object) raiseError(kErrCantCreateObject);
        broker_.madeAny = true;
        broker_.made.push_back(object);
        results.setObject(broker_.exportObject(object));
      } catch (const kj::CanceledException&) {
        forgetUnwoundFrames();
        throw;  // the call was cancelled: the fiber's stack is being unwound
      } catch (...) {
        forgetUnwoundFrames();
        results.setFailed(true);
        fillError(results.initError(), caughtError());
      }
      broker_.checkIdleLater();
    });
  }

 private:
  Broker& broker_;
  const std::vector<ServedClass>& classes_;
};

struct TcpPeer;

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

struct Options {
  bool regserver = false, unregserver = false;
  std::optional<std::string> listen;
  std::filesystem::path tokenFile;
  std::string bad;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Registration switches are also accepted in their Windows spelling.
    if (equalsIgnoreCase(a, "--regserver") || equalsIgnoreCase(a, "/regserver") ||
        equalsIgnoreCase(a, "-regserver"))
      o.regserver = true;
    else if (equalsIgnoreCase(a, "--unregserver") || equalsIgnoreCase(a, "/unregserver") ||
             equalsIgnoreCase(a, "-unregserver"))
      o.unregserver = true;
    else if (a == "--listen" && i + 1 < argc)
      o.listen = argv[++i];
    else if (a == "--token-file" && i + 1 < argc)
      o.tokenFile = argv[++i];
    else
      o.bad = std::string(a);
  }
  return o;
}

// "host:port", "port" or "host"; loopback and the default port fill what is missing.
std::string listenAddress(const std::string& given) {
  if (given.empty()) return "127.0.0.1:" + std::to_string(kDefaultPort);
  if (given.find_first_not_of("0123456789") == std::string::npos) return "127.0.0.1:" + given;
  const bool bracketed = given.front() == '[';
  const auto colon = given.rfind(':');
  const bool hasPort = bracketed ? given.find("]:") != std::string::npos
                                 : colon != std::string::npos && given.find(':') == colon;
  return hasPort ? given : given + ":" + std::to_string(kDefaultPort);
}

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

  wire::ClassFactory::Client factory = kj::heap<Factory>(broker, classes);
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

int serveParent(Broker& broker, const std::vector<ServedClass>& classes) {
  struct stat st {};
  if (fstat(3, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    std::cerr << "This program is an automation server: it is started by its clients.\n"
                 "  --regserver | --unregserver    register or unregister its classes\n"
                 "  --listen ADDRESS [--token-file FILE]    serve over TCP\n";
    return 2;
  }
  auto& io = broker.loop.io;
  Connection parent;
  parent.open(io.lowLevelProvider->wrapSocketFd(3, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP),
              capnp::rpc::twoparty::Side::SERVER);
  fcntl(3, F_SETFD, FD_CLOEXEC);
  parent.rpc = kj::heap(capnp::makeRpcServer(*parent.network, kj::heap<Factory>(broker, classes)));
  auto idle = kj::newPromiseAndFulfiller<void>();
  broker.idle = kj::mv(idle.fulfiller);
  broker.endWhenIdle = true;
  parent.network->onDisconnect().exclusiveJoin(kj::mv(idle.promise)).wait(io.waitScope);
  broker.idle = nullptr;
  broker.endWhenIdle = false;
  return 0;
}

std::filesystem::path ownExecutable() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

}  // namespace

int serveClasses(int argc, char** argv, std::vector<ServedClass> classes) {
  const Options options = parseOptions(argc, argv);
  if (!options.bad.empty()) {
    std::cerr << "unknown argument: " << options.bad << "\n";
    return 2;
  }
  if (options.regserver || options.unregserver) {
    try {
      const ClassRegistry registry(ClassRegistry::defaultPath());
      for (const auto& c : classes) {
        if (options.regserver)
          registry.registerLocalServer(
              c.progId, c.clsid, c.description.empty() ? c.progId : c.description, ownExecutable());
        else
          registry.unregisterClass(c.progId, c.clsid);
      }
      return 0;
    } catch (...) {
      forgetUnwoundFrames();
      log("registration failed: " + currentError().description());
      return 1;
    }
  }
  std::optional<EventLoop> own;
  if (!EventLoop::exists()) own.emplace();
  Broker& broker = brokerOf(EventLoop::current().impl());
  int code = options.listen ? serveTcp(broker, options, classes) : serveParent(broker, classes);
  // Objects still alive (their client went away) are destroyed here, on the loop.
  EventLoop::current().impl().broker.reset();
  return code;
}

}  // namespace sw::broker
