/*
 * Runs MqttClient against a real broker from MosquittoForTest on an event loop and checks
 * publishing and receiving, the growing retry waits, a refused password, a broker that never
 * answers, and TLS. clientOf ties each client's handlers and log to a Recorded, which the tests
 * read after driving the loop with runUntil, bounded by kBound. Tests built on a Manual time
 * source move the clock with advanceTime, so retry and connect timers fire only when the test
 * says. MqttObserver subscribes to filters and publishes from outside the client under test.
 */
#include "platform/host/mqtt/mqtt_client.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/broker/event_loop.h"
#include "platform/host/mqtt/testing/mosquitto_for_test.h"
#include "platform/host/mqtt/testing/mqtt_observer.h"

namespace sw::mqtt {
namespace {

using namespace std::chrono_literals;
using testing::kBound;
using testing::MosquittoForTest;
using testing::MqttObserver;

// A client under test, its handlers' record and its log.
struct Recorded {
  int connects = 0;
  int disconnects = 0;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::string> lines;

  // Matches a substring of any recorded line, so a check need not spell out the whole line or its
  // broker-assigned port.
  bool logged(std::string_view text) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

// The handlers capture `r` by reference, so `r` must outlive the returned client. Each test
// declares its Recorded before the client, so the client is destroyed first.
std::unique_ptr<MqttClient> clientOf(broker::EventLoop& loop, ClientOptions options, Recorded& r) {
  return std::make_unique<MqttClient>(
      loop, std::move(options),
      MqttClient::Handlers{
          .connected = [&r] { ++r.connects; },
          .disconnected = [&r] { ++r.disconnects; },
          .message = [&r](const std::string& topic, std::string_view payload,
                          bool) { r.messages.emplace_back(topic, std::string(payload)); }},
      [&r](LogLevel, std::string_view line) { r.lines.emplace_back(line); });
}

size_t countOf(const std::string& text, std::string_view what) {
  size_t n = 0;
  // Searching again one past each match counts overlapping hits: "aa" in "aaa" is found at 0 and
  // at 1, giving 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(MqttClient, PublishesAndReceivesOnTheLoop) {
  broker::EventLoop loop;
  MosquittoForTest broker(loop);
  MqttObserver observer(broker.port(), {"out/#"});
  // The observer must hold its subscription before the client publishes, since messages that are
  // not retained would pass it by.
  ASSERT_TRUE(loop.runUntil([&] { return observer.ready(); }, kBound));
  Recorded r;
  auto client = clientOf(loop, {.host = "127.0.0.1", .port = broker.port(), .clientId = "t1"}, r);
  client->start();
  ASSERT_TRUE(loop.runUntil([&] { return client->connected(); }, kBound)) << broker.output();
  ASSERT_TRUE(client->subscribe("in/+"));

  // A payload far larger than the socket takes at once: the rest goes as the socket drains.
  std::string big(6 * 1024 * 1024, '\0');
  // Varying byte values, zero among them, so a lost, repeated or reordered chunk makes the
  // comparison below fail.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7919 % 251);
  // publish returns once the message is queued. flush writes what the socket takes, and the write
  // watch sends the rest as the socket drains.
  ASSERT_TRUE(client->publish("out/big", big, Retain::No));
  ASSERT_TRUE(client->publish("out/small", "after", Retain::No));
  // out/small is published after out/big on the same connection, so once it has arrived, out/big
  // must already be there in full.
  ASSERT_TRUE(loop.runUntil([&] { return observer.last("out/small").has_value(); }, kBound));
  ASSERT_TRUE(observer.last("out/big"));
  EXPECT_TRUE(observer.last("out/big")->payload == big);

  // Subscribed only after the connection: wait for the broker to confirm with a message of
  // our own, then the observer's.
  ASSERT_TRUE(client->publish("in/self", "x", Retain::No));
  // The client's own in/self message comes back only after the broker has applied the in/+
  // subscription. The observer's message, sent afterwards, must therefore arrive second.
  ASSERT_TRUE(loop.runUntil([&] { return !r.messages.empty(); }, kBound));
  observer.publish("in/a", "hello");
  ASSERT_TRUE(loop.runUntil([&] { return r.messages.size() == 2; }, kBound));
  EXPECT_EQ(r.messages[1], (std::pair<std::string, std::string>{"in/a", "hello"}));
  // The 6 MiB transfer must not have cost a reconnect.
  EXPECT_EQ(r.connects, 1);
}

TEST(MqttClient, ReconnectsWhenTheBrokerIsBackWithGrowingWaits) {
  broker::EventLoop loop(broker::TimeSource::Manual);  // the retry waits pass when we say
  MosquittoForTest broker(loop);
  Recorded r;
  auto client = clientOf(loop,
                         {.host = "127.0.0.1",
                          .port = broker.port(),
                          .clientId = "t2",
                          .willTopic = "t2/status",
                          .willPayload = "offline"},
                         r);
  client->start();
  ASSERT_TRUE(loop.runUntil([&] { return client->connected(); }, kBound));

  broker.stop();
  ASSERT_TRUE(loop.runUntil([&] { return !client->connected(); }, kBound));
  EXPECT_EQ(r.disconnects, 1);
  // onConnect set failuresInARow to 0, so the first wait after a loss is firstRetry.
  EXPECT_EQ(client->retryDelay(), 1s);
  EXPECT_TRUE(r.logged("lost the connection to 127.0.0.1:" + std::to_string(broker.port())));
  // While the broker is away every attempt fails and the wait doubles.
  for (auto wait : {1s, 2s, 4s}) {
    const int before = client->attempts();
    // Fires the retry timer. The new attempt fails against the stopped broker, and attemptEnded
    // sets the wait to firstRetry times 2 to the number of failures in a row: 2 s, then 4 s, then
    // 8 s.
    loop.advanceTime(wait);
    ASSERT_TRUE(loop.runUntil(
        [&] { return client->attempts() == before + 1 && client->retryDelay() > 0s; }, kBound));
    EXPECT_EQ(client->retryDelay(), wait * 2);
  }
  ASSERT_TRUE(broker.start());
  // The 8 s wait set by the last failure passes, and that attempt meets the restarted broker.
  loop.advanceTime(8s);
  ASSERT_TRUE(loop.runUntil([&] { return client->connected(); }, kBound)) << broker.output();
  EXPECT_EQ(r.connects, 2);
  // Accepted again: the next loss waits the first wait again.
  broker.stop();
  ASSERT_TRUE(loop.runUntil([&] { return !client->connected(); }, kBound));
  // The accepted connection reset failuresInARow, so the doubling starts over.
  EXPECT_EQ(client->retryDelay(), 1s);
}

TEST(MqttClient, AWrongPasswordIsOneClearLineAndNoBusyLoop) {
  broker::EventLoop loop(broker::TimeSource::Manual);
  MosquittoForTest broker(loop, {.user = "snap", .password = "right horse"});
  Recorded r;
  auto client = clientOf(loop,
                         {.host = "127.0.0.1",
                          .port = broker.port(),
                          .user = "snap",
                          .password = "wrong staple",
                          .clientId = "t3",
                          .maxRetry = std::chrono::seconds(8)},
                         r);
  client->start();
  const auto refusedAttempts = [&](int n) {
    return loop.runUntil([&] { return client->attempts() == n && client->retryDelay() > 0s; },
                         kBound);
  };
  ASSERT_TRUE(refusedAttempts(1));
  // stillOpen prefers the stored refusal, so the closed socket adds no second line.
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "127.0.0.1:" + std::to_string(broker.port()) +
                            " refused the connection: Connection Refused: not authorised. (check "
                            "User and PasswordFile); trying again in 1 s");
  // The waits grow to their ceiling, and nothing is tried before a wait has passed.
  for (auto [wait, next] : {std::pair{1s, 2s}, {2s, 4s}, {4s, 8s}, {8s, 8s}}) {
    const int before = client->attempts();
    // One millisecond short of the wait, the retry timer has not fired.
    loop.advanceTime(wait - 1ms);
    EXPECT_EQ(client->attempts(), before);
    loop.advanceTime(1ms);
    ASSERT_TRUE(refusedAttempts(before + 1));
    // For the fifth attempt the doubled wait is 1 s times 16 = 16 s, and maxRetry caps it at 8 s.
    EXPECT_EQ(client->retryDelay(), std::chrono::milliseconds(next));
  }
  // The first attempt plus one for each of the four waits.
  EXPECT_EQ(client->attempts(), 5);
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(r.connects, 0);
  // The broker saw exactly those attempts, and the password is in no line.
  EXPECT_EQ(countOf(broker.output(), "New connection from"), 5u) << broker.output();
  for (const auto& line : r.lines)
    EXPECT_EQ(line.find("staple"), std::string::npos);
}

TEST(MqttClient, ABrokerThatNeverAnswersIsGivenUpAfterTheBound) {
  broker::EventLoop loop(broker::TimeSource::Manual);
  // A socket that takes connections (the kernel completes them) and never says a word.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Once listening, the kernel completes TCP handshakes from its backlog, so the client's connect
  // succeeds while no CONNACK ever arrives.
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  Recorded r;
  auto client = clientOf(loop, {.host = "127.0.0.1", .port = port, .clientId = "t6"}, r);
  client->start();
  // Short of the 15 s connectBound the phase stays Connecting, and retryDelay reports zero.
  loop.advanceTime(14s);
  EXPECT_EQ(client->retryDelay(), 0s);  // still waiting for the answer
  // Reaching the bound fires connectTimer, which ends the attempt with the "no answer" line.
  loop.advanceTime(1s);
  ASSERT_TRUE(loop.runUntil([&] { return client->retryDelay() > 0s; }, kBound));
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "no answer from 127.0.0.1:" + std::to_string(port) +
                            " within 15 s; trying again in 1 s");
  // The retry waits for a further 1 s that the test never advances.
  EXPECT_EQ(client->attempts(), 1);
  ::close(silent);
}

TEST(MqttClient, TlsWithTheBrokersCertificate) {
  broker::EventLoop loop;
  MosquittoForTest broker(loop, {.tls = true});
  Recorded r;
  // By name: the certificate is for "localhost", and the name is looked up off the loop.
  auto client = clientOf(
      loop, {.host = "localhost", .port = broker.port(), .caFile = broker.cert(), .clientId = "t4"},
      r);
  client->start();
  // "localhost" is not a numeric address, so KJ's look-up runs before libmosquitto opens the
  // socket.
  ASSERT_TRUE(loop.runUntil([&] { return client->connected(); }, kBound))
      << broker.output() << (r.lines.empty() ? "" : r.lines.back());
  EXPECT_TRUE(r.logged("over TLS"));
  ASSERT_TRUE(client->subscribe("tls/echo"));
  ASSERT_TRUE(client->publish("tls/echo", "through TLS", Retain::No));
  ASSERT_TRUE(loop.runUntil([&] { return !r.messages.empty(); }, kBound));
  EXPECT_EQ(r.messages[0].second, "through TLS");

  // A broker whose certificate the CA file does not vouch for is refused by the client.
  MosquittoForTest other(loop, {.tls = true});
  Recorded o;
  auto doubtful = clientOf(
      loop, {.host = "localhost", .port = other.port(), .caFile = broker.cert(), .clientId = "t5"},
      o);
  doubtful->start();
  // The failed handshake closes the connection and attemptEnded schedules a retry. A positive
  // delay shows the attempt has ended.
  ASSERT_TRUE(loop.runUntil([&] { return doubtful->retryDelay() > 0s; }, kBound));
  EXPECT_FALSE(doubtful->connected());
}

}  // namespace
}  // namespace sw::mqtt
