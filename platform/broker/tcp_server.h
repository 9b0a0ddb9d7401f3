// Internal: serving the classes of an executable over TCP (--listen): the accept loop, the login
// gate, and the bounds on what peers that have not logged in may hold (broker.h, serveClasses()).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/broker/broker.h"
#include "platform/broker/broker_impl.h"
#include "platform/broker/server_options.h"

namespace sw::broker {

class TcpServer {
 public:
  // Accepts connections on `listener` and hands `factory` to each peer that logs in with `token`.
  // Timers run on the broker's loop time (manual time in tests).
  TcpServer(Broker& broker, std::string token, wire::ClassFactory::Client factory,
            kj::Own<kj::ConnectionReceiver> listener);
  // Ends every connection.
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  unsigned port() const;
  // Connections open now, logged in or not.
  size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The whole of --listen: reads the token, listens, serves until SIGTERM or SIGINT.
int serveTcp(Broker& broker, const Options& options, const std::vector<ServedClass>& classes);

}  // namespace sw::broker
