// The whole main() of a server executable: registration, serving its parent on fd 3, or --listen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include "common/class_registry.h"
#include "platform/broker/broker.h"
#include "platform/broker/class_factory.h"
#include "platform/broker/server_options.h"
#include "platform/broker/tcp_server.h"

namespace sw::broker {

namespace {

int serveParent(Broker& broker, const std::vector<ServedClass>& classes) {
  struct stat st {};
  // A client passes a connected socket as descriptor 3; without one the program was started by
  // hand, so usage is printed and 2 is returned.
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
  // Close-on-exec keeps processes started later from inheriting the connection to the parent.
  fcntl(3, F_SETFD, FD_CLOEXEC);
  // The class factory for `classes` is what the parent receives when it asks for the bootstrap
  // object.
  parent.rpc = kj::heap(capnp::makeRpcServer(*parent.network, makeClassFactory(broker, classes)));
  auto idle = kj::newPromiseAndFulfiller<void>();
  broker.idle = kj::mv(idle.fulfiller);
  broker.endWhenIdle = true;
  // Serving ends when the parent disconnects or the broker fulfils `idle`, whichever comes first.
  parent.network->onDisconnect().exclusiveJoin(kj::mv(idle.promise)).wait(io.waitScope);
  // Reset afterwards, so that the broker keeps no fulfiller for a promise nobody waits on.
  broker.idle = nullptr;
  broker.endWhenIdle = false;
  return 0;
}

std::filesystem::path ownExecutable() {
  std::error_code ec;
  // Linux's link to the running executable; if it cannot be read, registration is given an empty
  // path.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

}  // namespace

int serveClasses(int argc, char** argv, std::vector<ServedClass> classes) {
  const Options options = parseOptions(argc, argv);
  // An unknown argument stops the program with 2 before any registration or serving.
  if (!options.bad.empty()) {
    std::cerr << "unknown argument: " << options.bad << "\n";
    return 2;
  }
  // Registration needs no event loop. The first failure returns 1, and classes handled before it
  // stay as they are.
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
      log("registration failed: " + currentError().description());
      return 1;
    }
  }
  std::optional<EventLoop> own;
  // An existing loop is reused; otherwise one is created here and lives until serveClasses
  // returns.
  if (!EventLoop::exists()) own.emplace();
  Broker& broker = brokerOf(EventLoop::current().impl());
  int code = options.listen ? serveTcp(broker, options, classes) : serveParent(broker, classes);
  // Objects still alive (their client went away) are destroyed here, on the loop.
  EventLoop::current().impl().broker.reset();
  return code;
}

}  // namespace sw::broker
