// A second MQTT client for tests and benchmarks, independent of the one under test: plain
// libmosquitto on the library's own thread, which records every message it receives (with the
// time it arrived) and publishes what the test sends.
#pragma once

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sw::mqtt::testing {

// Owns one libmosquitto client whose callbacks run on the library's network thread. mutex_ guards
// ready_ and messages_ between that thread and the test's thread, so every reader takes a copy
// under the lock. The constructor connects and starts the thread; the destructor disconnects,
// waits for the thread and frees the client.
class MqttObserver {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
    // Taken on steady_clock in the message callback when the library hands the message over, so it
    // can be set against a steady_clock send time.
    std::chrono::steady_clock::time_point at;
  };

  // Connects to 127.0.0.1:`port` and subscribes to `filters`; ready() once the broker has
  // confirmed the subscriptions.
  MqttObserver(int port, std::vector<std::string> filters) : filters_(std::move(filters)) {
    mosquitto_lib_init();
    // A null id lets libmosquitto choose a random client id, with a clean session; `this` comes
    // back as `self` in every callback below.
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    // Runs on each connect. A refused connect (rc not 0) leaves ready_ false. With no filters the
    // broker has nothing to confirm, so ready_ is set here at once.
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
      auto& o = *static_cast<MqttObserver*>(self);
      if (rc != 0) return;
      std::vector<char*> subs;
      for (auto& f : o.filters_)
        subs.push_back(f.data());
      if (subs.empty()) {
        std::lock_guard lock(o.mutex_);
        o.ready_ = true;
        return;
      }
      // All filters go in one SUBSCRIBE at QoS 1, so a single confirmation covers them all.
      mosquitto_subscribe_multiple(m, nullptr, static_cast<int>(subs.size()), subs.data(), 1, 0,
                                   nullptr);
    });
    // Sets ready_ on the broker's confirmation, whatever QoS it granted.
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto& o = *static_cast<MqttObserver*>(self);
      std::lock_guard lock(o.mutex_);
      o.ready_ = true;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto& o = *static_cast<MqttObserver*>(self);
      Message message{
          m->topic,
          std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
          m->retain, std::chrono::steady_clock::now()};
      std::lock_guard lock(o.mutex_);
      o.messages_.push_back(std::move(message));
    });
    // A throwing constructor runs no destructor, so the client is destroyed here before the throw.
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(mosq_);
      throw std::runtime_error("the observer cannot connect");
    }
  }

  ~MqttObserver() {
    // Disconnect comes first so the network thread leaves its loop by itself; loop_stop(false)
    // then only waits for it.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }

  bool ready() const {
    std::lock_guard lock(mutex_);
    return ready_;
  }

  void publish(const std::string& topic, std::string_view payload, bool retain = false) {
    // QoS 1. Success means libmosquitto accepted the message, not that the broker received it.
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain) != MOSQ_ERR_SUCCESS)
      throw std::runtime_error("the observer cannot publish on " + topic);
  }

  // A copy, so the caller can read it while the network thread keeps appending.
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Keeps arrival order and matches the topic exactly, not as a filter with wildcards.
  std::vector<Message> on(const std::string& topic) const {
    std::lock_guard lock(mutex_);
    std::vector<Message> out;
    for (const auto& m : messages_)
      if (m.topic == topic) out.push_back(m);
    return out;
  }
  // Goes through on(), so it copies every match only to return the latest.
  std::optional<Message> last(const std::string& topic) const {
    auto all = on(topic);
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  bool has(const std::string& topic, std::string_view payload) const {
    auto all = on(topic);
    return std::any_of(all.begin(), all.end(),
                       [&](const Message& m) { return m.payload == payload; });
  }
  // Leaves ready_ set, so the subscriptions still count as confirmed.
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }

 private:
  std::vector<std::string> filters_;
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  bool ready_ = false;
  std::vector<Message> messages_;
};

}  // namespace sw::mqtt::testing
