#include "platform/host/mqtt/mqtt_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <kj/async-io.h>
#include <kj/async-unix.h>
#include <kj/async.h>
#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/broker/event_loop.h"

namespace sw::mqtt {
namespace {

using namespace std::chrono_literals;

// libmosquitto's housekeeping (keep-alive pings, retries) wants a call about once a second.
constexpr auto kHousekeeping = 1s;
// Reads in one turn of the loop before other work gets its turn.
constexpr int kReadsPerTurn = 64;
// How long the end of the client waits for the socket to take its DISCONNECT.
constexpr int kGoodbyeStepMs = 50;
constexpr int kGoodbyeSteps = 10;

void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

bool hasInput(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

bool isNumericAddress(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string seconds(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

std::string describe(int rc, int savedErrno) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(savedErrno);
  return mosquitto_strerror(rc);
}

}  // namespace

struct MqttClient::Impl final : kj::TaskSet::ErrorHandler {
  enum class Phase { Stopped, Waiting, Connecting, Connected };

  // One connection's watch on the loop. It observes a duplicate of libmosquitto's socket, so
  // that the registration stays valid when the library closes its own descriptor in the middle
  // of a call; the link is dropped a turn later, outside its own callbacks.
  struct Link {
    Link(kj::UnixEventPort& port, int fd, kj::TaskSet::ErrorHandler& errors)
        : fd(fd),
          observer(port, fd, kj::UnixEventPort::FdObserver::OBSERVE_READ_WRITE),
          tasks(errors) {}
    kj::AutoCloseFd fd;
    kj::UnixEventPort::FdObserver observer;
    kj::TaskSet tasks;
    bool readWatched = false;
    bool writeWatched = false;
  };

  Impl(broker::EventLoop& loop, ClientOptions options, Handlers handlers, LogSink log)
      : loop(loop),
        options(std::move(options)),
        handlers(std::move(handlers)),
        log(std::move(log)),
        tasks(*this) {}

  ~Impl() noexcept(false) {
    phase = Phase::Stopped;
    retryTimer.stop();
    housekeepingTimer.stop();
    connectTimer.stop();
    if (mosq) {
      sayGoodbye();
      link.reset();
      mosquitto_destroy(mosq);
    }
  }

  broker::EventLoop& loop;
  ClientOptions options;
  Handlers handlers;
  LogSink log;
  mosquitto* mosq = nullptr;
  std::unique_ptr<Link> link;
  kj::TaskSet tasks;  // dropped links, name look-ups
  broker::Timer retryTimer;
  broker::Timer housekeepingTimer;
  broker::Timer connectTimer;
  Phase phase = Phase::Stopped;
  int attempts = 0;
  int failuresInARow = 0;
  int subscriptionsPending = 0;  // asked on this connection, not yet acknowledged
  std::chrono::milliseconds wait{0};
  std::string refusal;  // the broker's answer to a refused CONNECT
  // Inside one of the library's callbacks it holds a lock that its write path takes again (to
  // report a sent message or a lost connection): no write from there. What the handlers queue
  // is sent when the library's call has returned.
  int inCallback = 0;
  uint64_t generation = 0;  // of connection attempts, for look-ups that end late

  std::string where() const { return options.host + ":" + std::to_string(options.port); }

  void write(LogLevel level, const std::string& line) {
    if (log) log(level, line);
  }

  void taskFailed(kj::Exception&& e) override {
    write(LogLevel::Warning, std::string("internal error: ") + e.getDescription().cStr());
  }

  // --- libmosquitto's callbacks: they run inside our calls into the library, on this thread.

  static Impl& of(void* self) { return *static_cast<Impl*>(self); }

  // Marks the time spent in one of the library's callbacks.
  struct InCallback {
    explicit InCallback(Impl& c) : c(c) { ++c.inCallback; }
    ~InCallback() { --c.inCallback; }
    Impl& c;
  };

  static void onConnect(mosquitto*, void* self, int rc) {
    Impl& c = of(self);
    InCallback mark(c);
    if (c.phase != Phase::Connecting) return;
    if (rc != 0) {
      c.refusal = mosquitto_connack_string(rc);
      if (rc == 4 || rc == 5) c.refusal += " (check User and PasswordFile)";
      return;  // the broker closes the connection; that ends the attempt
    }
    c.phase = Phase::Connected;
    c.subscriptionsPending = 0;  // a new session: what was asked before is gone
    c.failuresInARow = 0;
    c.connectTimer.stop();
    c.write(LogLevel::Info, "connected to " + c.where() + " as " + c.options.clientId +
                                (c.options.caFile.empty() ? "" : " over TLS"));
    c.call(c.handlers.connected);
  }

  static void onSubscribe(mosquitto*, void* self, int, int, const int*) {
    Impl& c = of(self);
    if (c.subscriptionsPending > 0) --c.subscriptionsPending;
  }

  static void onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    Impl& c = of(self);
    InCallback mark(c);
    if (!c.handlers.message || !m->topic) return;
    try {
      c.handlers.message(m->topic,
                         std::string_view(static_cast<const char*>(m->payload),
                                          static_cast<size_t>(std::max(m->payloadlen, 0))),
                         m->retain);
    } catch (const std::exception& e) {
      c.write(LogLevel::Warning, std::string("a message handler failed: ") + e.what());
    } catch (...) {
      c.write(LogLevel::Warning, "a message handler failed");
    }
  }

  void call(const std::function<void()>& handler) {
    if (!handler) return;
    // Never let an exception unwind through the library's C frames.
    try {
      handler();
    } catch (const std::exception& e) {
      write(LogLevel::Warning, std::string("a connection handler failed: ") + e.what());
    } catch (...) {
      write(LogLevel::Warning, "a connection handler failed");
    }
  }

  // --- Set-up

  bool setUp() {
    initLibraryOnce();
    mosq = mosquitto_new(options.clientId.empty() ? nullptr : options.clientId.c_str(), true, this);
    if (!mosq) {
      write(LogLevel::Warning, std::string("cannot create the client: ") + std::strerror(errno));
      return false;
    }
    mosquitto_connect_callback_set(mosq, &Impl::onConnect);
    mosquitto_message_callback_set(mosq, &Impl::onMessage);
    mosquitto_subscribe_callback_set(mosq, &Impl::onSubscribe);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Pictures and commands are small bursts: send them now rather than gather them.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    int rc = MOSQ_ERR_SUCCESS;
    if (!options.user.empty()) {
      rc = mosquitto_username_pw_set(mosq, options.user.c_str(),
                                     options.password.empty() ? nullptr : options.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && !options.willTopic.empty()) {
      rc = mosquitto_will_set(mosq, options.willTopic.c_str(),
                              static_cast<int>(options.willPayload.size()),
                              options.willPayload.data(), 1, true);
    }
    if (rc == MOSQ_ERR_SUCCESS && !options.caFile.empty()) {
      rc = mosquitto_tls_set(mosq, options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      write(LogLevel::Warning, "cannot set up the client: " + describe(rc, errno));
      return false;
    }
    return true;
  }

  // --- Connecting

  void startAttempt() {
    ++attempts;
    ++generation;
    phase = Phase::Connecting;
    wait = std::chrono::milliseconds(0);
    refusal.clear();
    connectTimer.start(options.connectBound, [this] {
      if (phase == Phase::Connecting)
        attemptEnded("no answer from " + where() + " within " + seconds(options.connectBound));
    });
    if (isNumericAddress(options.host)) {
      openSocket();
      return;
    }
    // The name is looked up by KJ off the loop's thread; libmosquitto's own look-up, which
    // blocks, then finds the answer quickly. A name that cannot be found never blocks the loop.
    const uint64_t attempt = generation;
    tasks.add(loop.asyncIo()
                  .provider->getNetwork()
                  .parseAddress(options.host, static_cast<unsigned>(options.port))
                  .then(
                      [this, attempt](kj::Own<kj::NetworkAddress>&&) {
                        if (attempt == generation && phase == Phase::Connecting) openSocket();
                      },
                      [this, attempt](kj::Exception&& e) {
                        if (attempt == generation && phase == Phase::Connecting)
                          attemptEnded("cannot find " + options.host + ": " +
                                       e.getDescription().cStr());
                      }));
  }

  void openSocket() {
    const int rc =
        mosquitto_connect_async(mosq, options.host.c_str(), options.port, options.keepAliveSeconds);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
      attemptEnded("cannot connect to " + where() + ": " + describe(rc, savedErrno));
      return;
    }
    const int fd = mosquitto_socket(mosq);
    const int copy = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      attemptEnded("cannot watch the connection to " + where() + ": " + std::strerror(errno));
      return;
    }
    try {
      link = std::make_unique<Link>(loop.asyncIo().unixEventPort, copy, *this);
    } catch (const kj::Exception& e) {
      attemptEnded("cannot watch the connection to " + where() + ": " + e.getDescription().cStr());
      return;
    }
    watchInput();
    flush();
    housekeepingTimer.start(kHousekeeping, [this] { housekeeping(); });
  }

  // An attempt or a connection has ended: drop the link and try again after the wait.
  void attemptEnded(const std::string& reason) {
    if (phase == Phase::Stopped || phase == Phase::Waiting) return;
    const bool wasConnected = phase == Phase::Connected;
    phase = Phase::Waiting;
    connectTimer.stop();
    housekeepingTimer.stop();
    dropLink();
    wait = failuresInARow == 0 ? options.firstRetry
                               : std::min(options.maxRetry,
                                          options.firstRetry * (1 << std::min(failuresInARow, 20)));
    ++failuresInARow;
    write(LogLevel::Warning, reason + "; trying again in " + seconds(wait));
    if (wasConnected) call(handlers.disconnected);
    retryTimer.start(wait, [this] {
      if (phase == Phase::Waiting) startAttempt();
    });
  }

  void dropLink() {
    if (!link) return;
    // We may be inside one of the link's own callbacks: let it go a turn later.
    tasks.add(kj::evalLater([dropped = std::move(link)]() mutable { dropped.reset(); }));
  }

  // After a call into the library: it closes its socket when the connection fails.
  bool stillOpen(int rc, int savedErrno) {
    if (!link) return false;
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0) return true;
    std::string reason;
    if (!refusal.empty()) {
      reason = where() + " refused the connection: " + refusal;
    } else if (phase == Phase::Connected) {
      reason = "lost the connection to " + where() + " (" + describe(rc, savedErrno) + ")";
    } else {
      reason = "cannot connect to " + where() + ": " +
               (rc == MOSQ_ERR_SUCCESS ? std::string("the connection closed")
                                       : describe(rc, savedErrno));
    }
    attemptEnded(reason);
    return false;
  }

  // --- The socket on the loop

  void watchInput() {
    Link* l = link.get();
    if (l->readWatched) return;
    l->readWatched = true;
    l->tasks.add(l->observer.whenBecomesReadable().then([this, l] {
      l->readWatched = false;
      if (l == link.get()) readAll();
    }));
  }

  void watchOutput() {
    Link* l = link.get();
    if (l->writeWatched) return;
    l->writeWatched = true;
    l->tasks.add(l->observer.whenBecomesWritable().then([this, l] {
      l->writeWatched = false;
      // A TLS handshake moves on in the read step; a plain socket just reads nothing.
      if (l == link.get()) readAll();
    }));
  }

  bool readOnce() {
    const int rc = mosquitto_loop_read(mosq, 1);
    return stillOpen(rc, errno);
  }

  // Reads until the socket has nothing more (the watch only tells of new input), sends what
  // the handlers queued, and watches for more.
  void readAll() {
    for (int i = 0; i < kReadsPerTurn; ++i) {
      if (!readOnce()) return;
      if (!hasInput(link->fd.get())) {
        flush();
        if (link) watchInput();
        return;
      }
    }
    flush();
    // More is waiting: come back after the loop's other work.
    if (Link* l = link.get())
      l->tasks.add(kj::evalLater([this, l] {
        if (l == link.get()) readAll();
      }));
  }

  void flush() {
    if (inCallback > 0 || !link || !mosquitto_want_write(mosq)) return;
    const int rc = mosquitto_loop_write(mosq, 1);
    if (!stillOpen(rc, errno)) return;
    // What is still queued waits for room in the socket.
    if (mosquitto_want_write(mosq)) watchOutput();
  }

  void housekeeping() {
    if (!link) return;
    const int rc = mosquitto_loop_misc(mosq);
    if (!stillOpen(rc, errno)) return;
    // Also a safety net: whatever a missed wake-up left behind moves on within a second.
    readAll();
    if (link) housekeepingTimer.start(kHousekeeping, [this] { housekeeping(); });
  }

  // The end of the client: a DISCONNECT, so that the broker does not publish the will, given a
  // short bounded time to leave.
  void sayGoodbye() {
    if (!link || mosquitto_socket(mosq) < 0) return;
    if (mosquitto_disconnect(mosq) != MOSQ_ERR_SUCCESS) return;
    for (int i = 0; i < kGoodbyeSteps && mosquitto_socket(mosq) >= 0 && mosquitto_want_write(mosq);
         ++i) {
      if (mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS) break;
      if (mosquitto_socket(mosq) < 0 || !mosquitto_want_write(mosq)) break;
      pollfd p{link->fd.get(), POLLOUT, 0};
      ::poll(&p, 1, kGoodbyeStepMs);
    }
  }
};

MqttClient::MqttClient(broker::EventLoop& loop, ClientOptions options, Handlers handlers,
                       LogSink log)
    : impl_(std::make_unique<Impl>(loop, std::move(options), std::move(handlers), std::move(log))) {
}

MqttClient::~MqttClient() = default;

void MqttClient::start() {
  Impl& c = *impl_;
  if (c.phase != Impl::Phase::Stopped) return;
  if (!c.mosq && !c.setUp()) return;
  c.startAttempt();
}

bool MqttClient::connected() const {
  return impl_->phase == Impl::Phase::Connected;
}

bool MqttClient::publish(const std::string& topic, std::string_view payload, Retain retain,
                         int qos) {
  Impl& c = *impl_;
  if (c.phase != Impl::Phase::Connected || payload.size() > INT32_MAX) return false;
  const int rc = mosquitto_publish(c.mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), qos, retain == Retain::Yes);
  if (rc != MOSQ_ERR_SUCCESS) {
    if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8)
      c.write(LogLevel::Warning, "cannot publish on " + topic + ": " + mosquitto_strerror(rc));
    c.flush();  // a failed write shows here and ends the connection
    return false;
  }
  c.flush();
  return true;
}

bool MqttClient::subscribe(const std::string& filter, int qos) {
  Impl& c = *impl_;
  if (c.phase != Impl::Phase::Connected) return false;
  const int rc = mosquitto_subscribe(c.mosq, nullptr, filter.c_str(), qos);
  if (rc != MOSQ_ERR_SUCCESS) {
    c.write(LogLevel::Warning, "cannot subscribe to " + filter + ": " + mosquitto_strerror(rc));
    return false;
  }
  ++c.subscriptionsPending;
  c.flush();
  return true;
}

bool MqttClient::subscriptionsSettled() const {
  return impl_->phase == Impl::Phase::Connected && impl_->subscriptionsPending == 0;
}

int MqttClient::attempts() const {
  return impl_->attempts;
}

std::chrono::milliseconds MqttClient::retryDelay() const {
  return impl_->phase == Impl::Phase::Waiting ? impl_->wait : std::chrono::milliseconds(0);
}

}  // namespace sw::mqtt
