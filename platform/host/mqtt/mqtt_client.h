// A connection to an MQTT broker on the process's event loop, through libmosquitto: the loop
// watches the client's socket and runs libmosquitto's read, write and housekeeping steps, so
// every handler runs on the loop's thread and no thread of the library's own exists.
//
//   MqttClient client(loop, {.host = "broker.lan", .clientId = "snapwatch-garage",
//                            .willTopic = "snapwatch/status", .willPayload = "offline"},
//                     {.connected = [&] { client.subscribe("snapwatch/+/set"); }}, log);
//   client.start();
//
// A lost or refused connection is tried again after a wait that doubles from `firstRetry` up
// to `maxRetry`; it starts again from `firstRetry` once a connection has been accepted.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sw::broker {
class EventLoop;
}

namespace sw::mqtt {

enum class LogLevel { Info, Warning };
using LogSink = std::function<void(LogLevel, std::string_view)>;

enum class Retain { No, Yes };

struct ClientOptions {
  std::string host;
  int port = 1883;
  std::string user;              // none when empty
  std::string password;          // never logged
  std::filesystem::path caFile;  // TLS, with the broker's name checked, when set
  std::string clientId;
  std::string willTopic;    // the broker publishes `willPayload` there (retained) when the
  std::string willPayload;  // connection ends without a DISCONNECT; none when empty
  int keepAliveSeconds = 60;
  std::chrono::milliseconds firstRetry = std::chrono::seconds(1);
  std::chrono::milliseconds maxRetry = std::chrono::seconds(60);
  // From the start of an attempt to the broker's answer; a silent broker counts as a failure.
  std::chrono::milliseconds connectBound = std::chrono::seconds(15);
};

class MqttClient {
 public:
  struct Handlers {
    std::function<void()> connected;     // the broker accepted the connection
    std::function<void()> disconnected;  // an accepted connection has ended
    std::function<void(const std::string& topic, std::string_view payload, bool retained)> message;
  };

  // `loop` must outlive the client. Nothing happens before start(). The handlers may publish
  // and subscribe, but not destroy the client.
  MqttClient(broker::EventLoop& loop, ClientOptions options, Handlers handlers, LogSink log);
  // Ends the connection with a DISCONNECT when one is open (so the broker drops the will).
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  void start();
  bool connected() const;

  // Sends (or queues for the socket) one message; false when there is no connection or the
  // topic or payload is refused. What is published while disconnected is lost: the owner
  // publishes its state again from `connected`.
  bool publish(const std::string& topic, std::string_view payload, Retain retain, int qos = 1);
  bool subscribe(const std::string& filter, int qos = 1);
  // Connected, and the broker has acknowledged every subscription asked for on this connection:
  // what is published from now on reaches the handlers.
  bool subscriptionsSettled() const;

  // Connection attempts so far, and the wait before the next one (zero while connected or
  // connecting).
  int attempts() const;
  std::chrono::milliseconds retryDelay() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sw::mqtt
