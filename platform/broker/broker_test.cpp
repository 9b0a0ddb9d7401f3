#include "platform/broker/broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "common/class_registry.h"
#include "common/member_table.h"
#include "platform/broker/event_loop.h"

extern char** environ;

namespace sw::broker {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kBound = 20s;  // generous: only ever reached when something is broken

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kUnderSanitizer = false;
#endif

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A client-side object handed to the server: a sink for its events and a peer for callbacks.
class Sink final : public AutomationObject<Sink> {
 public:
  static const MemberTable<Sink>& members() {
    static const MemberTable<Sink> table{
        property<&Sink::name_>("Name"),
        method<Sink>("Add",
                     [](Sink& s, Args& args) {
                       s.total_ += argument<int32_t>(args, 0);
                       return Variant(s.total_);
                     }),
        method<Sink>("Ping",
                     [](Sink& s, Args& args) {
                       s.lastPing_ = argument<std::string>(args, 0);
                       if (args.size() > 1) args[1] = Variant(int32_t(42));
                       if (s.callBackTo_)
                         s.calledBack_ = getProperty(s.callBackTo_, "Name").toText();
                       if (s.dropOnPing_) s.dropOnPing_->reset();
                       ++s.pings_;  // counted once the handler has done its work
                       return Variant();
                     }),
        method<Sink>("Bounce",
                     [](Sink& s, Args& args) {
                       const int32_t depth = argument<int32_t>(args, 1);
                       std::string trace = "C" + std::to_string(depth);
                       if (depth <= 0) return Variant(trace);
                       return Variant(trace + " " +
                                      callMethod(argument<ObjectRef>(args, 0), "Bounce",
                                                 {s.shared_from_this(), depth - 1})
                                          .toText());
                     }),
    };
    return table;
  }
  std::string name_ = "sink";
  int32_t total_ = 0;
  int pings_ = 0;
  std::string lastPing_;
  ObjectRef* dropOnPing_ = nullptr;
  ObjectRef callBackTo_;
  std::string calledBack_;
};

// A process started by a test, outside the broker, with its output captured.
struct Child {
  pid_t pid = 0;
  int out = -1, err = -1;
  std::optional<int> status;
};

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/broker_test.XXXXXX";
    dir_ = mkdtemp(pattern);
    classes_ = dir_ / "classes.reg";
    markers_ = dir_ / "markers";
    setenv("SNAPWATCH_CLASSES", classes_.c_str(), 1);
    setenv("BROKER_TEST_MARKERS", markers_.c_str(), 1);
    unsetenv("SNAPWATCH_TOKEN_FILE");
    ClassRegistry registry(classes_);
    registry.registerLocalServer("BrokerTest.Server", "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F01}",
                                 "test server", BROKER_TEST_SERVER);
    registry.registerLocalServer("BrokerTest.Broken", "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F02}",
                                 "fails to make its object", BROKER_TEST_SERVER);
    registry.registerLocalServer("BrokerTest.Missing", "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F03}",
                                 "no such executable", dir_ / "no-such-server");
    registry.registerLocalServer("BrokerTest.NotAServer", "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F04}",
                                 "ends at once", "/bin/true");
    registry.write(
        {{"BrokerTest.Counter", "CLSID", "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F10}"},
         {"CLSID/{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F10}/InprocServer32", "@", BROKER_TEST_INPROC}});
    setLogSink([this](std::string_view line) { log_ += std::string(line) + "\n"; });
  }

  void TearDown() override {
    // A test that stopped half-way leaves no process behind.
    for (auto& c : children_) {
      if (c->status) continue;
      kill(c->pid, SIGKILL);
      EXPECT_TRUE(loop_.runUntil([c] { return c->status.has_value(); }, kBound));
    }
    for (auto& c : children_)
      close(c->out), close(c->err);
    setLogSink(nullptr);
    std::filesystem::remove_all(dir_);
  }

  bool serverEnds() {
    return loop_.runUntil([] { return serverProcessId("BrokerTest.Server") == 0; }, kBound);
  }

  Child start(std::vector<std::string> args) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    args.insert(args.begin(), BROKER_TEST_SERVER);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(
        posix_spawn(&child.pid, BROKER_TEST_SERVER, &actions, &attributes, argv.data(), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    children_.push_back(std::make_shared<Child>(child));
    auto watched = children_.back();
    loop_.watchChild(child.pid, [watched](int status) { watched->status = status; });
    return child;
  }

  std::shared_ptr<Child> watched(pid_t pid) {
    for (auto& c : children_)
      if (c->pid == pid) return c;
    return nullptr;
  }

  // One line of a child's output, waiting for it with a bound.
  static std::string readLine(int fd) {
    std::string line;
    char c;
    while (line.empty() || line.back() != '\n') {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, std::chrono::milliseconds(kBound).count()) != 1) break;
      if (read(fd, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }

  static std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, std::chrono::milliseconds(kBound).count()) != 1) break;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, n);
    }
    return text;
  }

  bool childEnds(pid_t pid, std::chrono::milliseconds bound = kBound) {
    auto c = watched(pid);
    return loop_.runUntil([c] { return c->status.has_value(); }, bound);
  }

  EventLoop loop_;
  std::filesystem::path dir_, classes_, markers_;
  std::string log_;
  std::vector<std::shared_ptr<Child>> children_;
};

TEST_F(BrokerTest, CallsByNameCarryEveryValueTypeErrorsAndOutArguments) {
  ObjectRef server = createObject("BrokerTest.Server");
  const int32_t pid = getProperty(server, "Pid").toLong();
  EXPECT_GT(pid, 0);
  EXPECT_NE(pid, getpid());

  // Every kind of value goes there and back unchanged.
  const std::vector<Variant> values = {
      Variant(),
      Variant::nothing(),
      Variant(true),
      Variant(false),
      Variant(int16_t(-32768)),
      Variant(int32_t(2147483647)),
      Variant(-1.5e300),
      Variant(Date{45000.75}),
      Variant(""),
      Variant(std::string("caf\xc3\xa9 with \0 inside", 18)),
      Variant(std::vector<std::string>{"a", "", "c"}),
      Variant(std::vector<std::string>{}),
  };
  for (const auto& v : values) {
    EXPECT_EQ(callMethod(server, "Echo", {v}), v) << static_cast<int>(v.type());
    putProperty(server, "Value", v);
    EXPECT_EQ(getProperty(server, "vALUE"), v);
  }

  // An application error arrives with its number, description and source.
  try {
    callMethod(server, "Fail", {int32_t(1001), "Camera offline"});
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), 1001);
    EXPECT_EQ(e.description(), "Camera offline");
    EXPECT_EQ(e.source(), "BrokerTest");
  }
  try {
    callMethod(server, "NoSuchMember");
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrNotSupported);
  }

  // Out arguments come back into the caller's arguments.
  Args args{Variant("left"), Variant(int32_t(7))};
  EXPECT_EQ(callMethodByRef(server, "Swap", args), Variant(true));
  EXPECT_EQ(args[0], Variant(int32_t(7)));
  EXPECT_EQ(args[1], Variant("left"));

  // A second object comes from the running process.
  ObjectRef second = createObject("BrokerTest.Server");
  EXPECT_EQ(getProperty(second, "Pid").toLong(), pid);
}

TEST_F(BrokerTest, ReferencesPassBothWaysKeepTheirIdentityAndAreCalledLater) {
  ObjectRef server = createObject("BrokerTest.Server");
  auto sink = std::make_shared<Sink>();

  // Ours, kept there and called later: the calls come back while we wait on ours.
  callMethod(server, "Keep", {sink});
  EXPECT_EQ(callMethod(server, "CallKept", {"Add", int32_t(5)}), Variant(int32_t(5)));
  EXPECT_EQ(callMethod(server, "CallKept", {"Add", int32_t(3)}), Variant(int32_t(8)));
  EXPECT_EQ(sink->total_, 8);
  // Coming back, it is our very object again, not a proxy of a proxy.
  EXPECT_EQ(getProperty(server, "Kept").toObject(), ObjectRef(sink));
  // Passed again, it is the same object there too.
  EXPECT_EQ(callMethod(server, "IsKept", {sink}), Variant(true));
  EXPECT_EQ(callMethod(server, "IsKept", {std::make_shared<Sink>()}), Variant(false));
  EXPECT_EQ(callMethod(server, "Echo", {sink}).toObject(), ObjectRef(sink));

  // Theirs, returned, called later and handed back: the server sees its own object.
  ObjectRef child = callMethod(server, "MakeChild", {"kid"}).toObject();
  ASSERT_TRUE(child);
  EXPECT_EQ(getProperty(child, "Name"), Variant("kid"));
  EXPECT_EQ(callMethod(server, "IsMine", {child}), Variant(true));
  EXPECT_EQ(callMethod(server, "IsMine", {sink}), Variant(false));
  EXPECT_EQ(callMethod(server, "Echo", {child}).toObject(), child);

  // An object of one server handed to another process's object works through us.
  ObjectRef other = callMethod(server, "MakeChild", {"other"}).toObject();
  callMethod(other, "Keep", {child});
  EXPECT_EQ(callMethod(other, "CallKept", {"Name"}), Variant("kid"));
}

TEST_F(BrokerTest, NestedWaitsThreeDeepInEachProcess) {
  ObjectRef server = createObject("BrokerTest.Server");
  auto sink = std::make_shared<Sink>();
  // We wait on S5, which waits on our C4 (a fiber here), which waits on S3, ... down to C0.
  EXPECT_EQ(callMethod(server, "Bounce", {sink, int32_t(5)}), Variant("S5 C4 S3 C2 S1 C0"));
  EXPECT_EQ(callMethod(sink, "Bounce", {server, int32_t(4)}), Variant("C4 S3 C2 S1 C0"));
}

TEST_F(BrokerTest, TimerEventWhoseHandlerDropsTheServerEndsItAndTheClientCarriesOn) {
  ObjectRef server = createObject("BrokerTest.Server");
  const pid_t pid = serverProcessId("BrokerTest.Server");
  ASSERT_GT(pid, 0);
  auto sink = std::make_shared<Sink>();
  sink->dropOnPing_ = &server;
  callMethod(server, "Advise", {sink});
  callMethod(server, "FireAfter", {int32_t(1000)});
  callMethod(server, "AdvanceTime", {int32_t(999)});
  doEvents();
  EXPECT_EQ(sink->pings_, 0);

  ObjectRef keepCalling = server;  // dropped below, once the event is on its way
  callMethod(keepCalling, "AdvanceTime", {int32_t(1)});
  keepCalling.reset();
  ASSERT_TRUE(loop_.runUntil([&] { return sink->pings_ == 1; }, kBound));
  EXPECT_EQ(sink->lastPing_, "server");
  EXPECT_FALSE(server);

  ASSERT_TRUE(serverEnds());
  EXPECT_THAT(readFile(markers_), HasSubstr("destroyed server"));
  EXPECT_NE(kill(pid, 0), 0);  // gone, not a zombie

  // The client carries on: the next creation starts a new process.
  ObjectRef again = createObject("BrokerTest.Server");
  EXPECT_NE(getProperty(again, "Pid").toLong(), pid);
}

TEST_F(BrokerTest, AnEventHandlerMayCallBackAndSetOutArguments) {
  ObjectRef server = createObject("BrokerTest.Server");
  auto sink = std::make_shared<Sink>();
  sink->callBackTo_ = server;
  callMethod(server, "Advise", {sink});
  callMethod(server, "FireAfter", {int32_t(0)});
  callMethod(server, "AdvanceTime", {int32_t(0)});
  ASSERT_TRUE(loop_.runUntil([&] { return sink->pings_ == 1; }, kBound));
  EXPECT_EQ(sink->calledBack_, "server");  // served while the server waits on its event
  sink->callBackTo_.reset();
  // The server stores the out argument the handler wrote once the event call has returned.
  EXPECT_TRUE(
      loop_.runUntil([&] { return getProperty(server, "Value") == Variant(int32_t(42)); }, kBound));
}

TEST_F(BrokerTest, ReleaseEndsTheServerAndTheNextCreationStartsANewOne) {
  ObjectRef server = createObject("BrokerTest.Server");
  ObjectRef child = callMethod(server, "MakeChild", {"kid"}).toObject();
  const pid_t pid = getProperty(server, "Pid").toLong();

  server.reset();
  // The child still lives there: the process stays.
  EXPECT_EQ(getProperty(child, "Name"), Variant("kid"));
  EXPECT_EQ(serverProcessId("BrokerTest.Server"), pid);

  child.reset();
  ASSERT_TRUE(serverEnds());
  const std::string markers = readFile(markers_);
  EXPECT_THAT(markers, HasSubstr("destroyed server"));
  EXPECT_THAT(markers, HasSubstr("destroyed kid"));

  ObjectRef next = createObject("BrokerTest.Server");
  const pid_t nextPid = getProperty(next, "Pid").toLong();
  EXPECT_NE(nextPid, pid);
  EXPECT_EQ(serverProcessId("BrokerTest.Server"), nextPid);
}

TEST_F(BrokerTest, CreationAndCallsWorkFromCallbacks) {
  // A timer callback or posted function runs on a fiber: it may create and call servers.
  std::string seen;
  loop_.post([&] {
    ObjectRef server = createObject("BrokerTest.Server");
    seen = callMethod(server, "Echo", {"from a callback"}).toText();
  });
  ASSERT_TRUE(loop_.runUntil([&] { return !seen.empty(); }, kBound));
  EXPECT_EQ(seen, "from a callback");
  EXPECT_TRUE(serverEnds());  // released at the end of the callback
}

TEST_F(BrokerTest, ACreationRightAfterTheLastReleaseNeverFails) {
  // The release reaches the server at our next turn and it begins to end, perhaps while our
  // creation is on its way: either the old process answers or a new one starts.
  for (int i = 0; i < 10; ++i) {
    ObjectRef server = createObject("BrokerTest.Server");
    EXPECT_GT(getProperty(server, "Pid").toLong(), 0);
    server.reset();
    if (i % 2) doEvents();
  }
  EXPECT_TRUE(serverEnds());
}

TEST_F(BrokerTest, AServerThatDiesGivesErrorsNotHangs) {
  // Dies during a call.
  ObjectRef server = createObject("BrokerTest.Server");
  try {
    callMethod(server, "Crash");
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrServerUnavailable);
    EXPECT_FALSE(e.description().empty());
  }
  ASSERT_TRUE(serverEnds());
  EXPECT_THROW(getProperty(server, "Pid"), AutomationError);

  // Killed between calls.
  ObjectRef second = createObject("BrokerTest.Server");
  const pid_t pid = getProperty(second, "Pid").toLong();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(serverEnds());
  try {
    getProperty(second, "Pid");
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrServerUnavailable);
  }
  EXPECT_THAT(log_, HasSubstr("killed by signal 9"));

  ObjectRef third = createObject("BrokerTest.Server");
  EXPECT_NE(getProperty(third, "Pid").toLong(), pid);
}

TEST_F(BrokerTest, FailedCreationsRaise429AndLogTheReason) {
  struct Case {
    const char* progId;
    const char* reason;
  };
  const Case cases[] = {
      {"BrokerTest.Unregistered", "not registered"},
      {"BrokerTest.Missing", "cannot start"},
      {"BrokerTest.NotAServer", "ended during start"},
      {"BrokerTest.Broken", "error 53 File not found"},
  };
  for (const auto& c : cases) {
    log_.clear();
    try {
      createObject(c.progId);
      ADD_FAILURE() << c.progId << ": no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrCantCreateObject) << c.progId;
      EXPECT_EQ(e.description(), "ActiveX component can't create object");
    }
    EXPECT_THAT(log_, HasSubstr(std::string("cannot create ") + c.progId)) << c.progId;
    EXPECT_THAT(log_, HasSubstr(c.reason)) << c.progId;
  }
}

TEST_F(BrokerTest, InProcessClassesLoadFromTheirLibrary) {
  ObjectRef counter = createObject("BrokerTest.Counter");
  EXPECT_EQ(callMethod(counter, "Add", {int32_t(2)}), Variant(int32_t(2)));
  EXPECT_EQ(callMethod(counter, "Add", {int32_t(3)}), Variant(int32_t(5)));
  EXPECT_EQ(serverProcessId("BrokerTest.Counter"), 0);

  // An in-process object can be handed to a server and called from there.
  ObjectRef server = createObject("BrokerTest.Server");
  callMethod(server, "Keep", {counter});
  EXPECT_EQ(callMethod(server, "CallKept", {"Add", int32_t(10)}), Variant(int32_t(15)));
}

TEST_F(BrokerTest, RegserverAndUnregserverEditTheRegistrationFile) {
  const auto fresh = dir_ / "fresh.reg";
  setenv("SNAPWATCH_CLASSES", fresh.c_str(), 1);
  Child reg = start({"--regserver"});
  ASSERT_TRUE(childEnds(reg.pid));
  EXPECT_EQ(WEXITSTATUS(*watched(reg.pid)->status), 0);
  auto entry = ClassRegistry(fresh).resolve("BrokerTest.Server");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, ClassEntry::Kind::LocalServer);
  EXPECT_EQ(std::filesystem::canonical(entry->server),
            std::filesystem::canonical(BROKER_TEST_SERVER));

  Child unreg = start({"--unregserver"});
  ASSERT_TRUE(childEnds(unreg.pid));
  EXPECT_FALSE(ClassRegistry(fresh).resolve("BrokerTest.Server"));
  EXPECT_FALSE(ClassRegistry(fresh).resolve("BrokerTest.Broken"));
}

TEST_F(BrokerTest, TcpServerNeedsTheSharedToken) {
  const auto token = dir_ / "token";
  std::ofstream(token) << "s3cret-shared-token\n";
  const auto wrong = dir_ / "wrong";
  std::ofstream(wrong) << "guess\n";

  Child server = start({"--listen", "127.0.0.1:0", "--token-file", token.string()});
  const std::string line = readLine(server.out);
  ASSERT_THAT(line, HasSubstr("listening on 127.0.0.1:"));
  const std::string address =
      line.substr(line.find("127.0.0.1:"), line.size() - 1 - line.find("127.0.0.1:"));

  {
    ObjectRef remote = createObjectAt(address, "BrokerTest.Server", token);
    EXPECT_EQ(callMethod(remote, "Echo", {"over tcp"}), Variant("over tcp"));
    EXPECT_EQ(getProperty(remote, "Pid").toLong(), server.pid);
    // Callbacks work over TCP too.
    auto sink = std::make_shared<Sink>();
    EXPECT_EQ(callMethod(remote, "Bounce", {sink, int32_t(2)}), Variant("S2 C1 S0"));
  }

  for (const auto& tokenFile : {wrong, dir_ / "no-such-file"}) {
    log_.clear();
    EXPECT_THROW(
        {
          try {
            createObjectAt(address, "BrokerTest.Server", tokenFile);
          } catch (const AutomationError& e) {
            EXPECT_EQ(e.number(), kErrCantCreateObject);
            throw;
          }
        },
        AutomationError);
    EXPECT_THAT(log_, HasSubstr("cannot create BrokerTest.Server")) << tokenFile;
  }

  kill(server.pid, SIGTERM);
  ASSERT_TRUE(childEnds(server.pid));
  EXPECT_TRUE(WIFEXITED(*watched(server.pid)->status));
  const std::string serverLog = readAll(server.err);
  EXPECT_THAT(serverLog, HasSubstr("refused peer 127.0.0.1:"));
  EXPECT_THAT(serverLog, HasSubstr("wrong token"));
  EXPECT_THAT(serverLog, ::testing::Not(HasSubstr("guess")));

  // Without a token it does not listen at all.
  Child bare = start({"--listen", "127.0.0.1:0", "--token-file", (dir_ / "none").string()});
  ASSERT_TRUE(childEnds(bare.pid));
  EXPECT_EQ(WEXITSTATUS(*watched(bare.pid)->status), 2);
}

// --- TCP serving: what peers that have not logged in may do -----------------------------------

class TcpServerTest : public BrokerTest {
 protected:
  static constexpr const char* kToken = "s3cret-shared-token";

  void TearDown() override {
    for (int fd : raw_)
      close(fd);
    BrokerTest::TearDown();
  }

  // Starts the test server with --listen on a free port.
  void listen() {
    const auto file = dir_ / "token";
    std::ofstream(file) << kToken << "\n";
    server_ = start({"--listen", "127.0.0.1:0", "--token-file", file.string()});
    const std::string line = readLine(server_.out);
    ASSERT_THAT(line, HasSubstr("listening on 127.0.0.1:"));
    port_ = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  }

  // Logs in over a new connection (a token file of its own) and makes an object there.
  ObjectRef login(const std::string& token) {
    const auto file = dir_ / ("token." + std::to_string(++logins_));
    std::ofstream(file) << token << "\n";
    return createObjectAt("127.0.0.1:" + std::to_string(port_), "BrokerTest.Server", file);
  }
  bool admitted(const std::string& token) {
    try {
      login(token);
      return true;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrCantCreateObject);
      return false;
    }
  }

  // A plain TCP connection to the server, sending `bytes`; closed at the end of the test.
  int connectRaw(const std::string& bytes = {}) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    // The server may close the connection half-way through garbage: stop writing then.
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
    raw_.push_back(fd);
    return fd;
  }
  void closeRaw(int fd) {
    close(fd);
    std::erase(raw_, fd);
  }
  // "peer 127.0.0.1:PORT", as the server names the client end of `fd` in its log.
  static std::string peer(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return "peer 127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  }
  static bool closedByServer(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, std::chrono::milliseconds(kBound).count()) == 1 && read(fd, &c, 1) <= 0;
  }
  static bool stillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  // Reads the server's log until it holds one of `texts`; the index of the one found, or -1
  // after the bound or at the end of the log.
  int serverLogs(const std::vector<std::string>& texts) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      for (size_t i = 0; i < texts.size(); ++i)
        if (serverLog_.find(texts[i]) != std::string::npos) return static_cast<int>(i);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{server_.err, POLLIN, 0};
      char buffer[4096];
      ssize_t n = 0;
      if (left.count() <= 0 || poll(&p, 1, left.count()) != 1 ||
          (n = read(server_.err, buffer, sizeof buffer)) <= 0)
        return -1;
      serverLog_.append(buffer, n);
    }
  }
  bool serverLogs(const std::string& text) { return serverLogs(std::vector{text}) == 0; }

  // Moves the server's time on (it runs on manual time), through a logged-in object.
  static void advanceServerTime(const ObjectRef& object, std::chrono::milliseconds delta) {
    callMethod(object, "AdvanceTime", {int32_t(delta.count())});
  }

  Child server_;
  uint16_t port_ = 0;
  int logins_ = 0;
  std::vector<int> raw_;
  std::string serverLog_;
};

TEST_F(TcpServerTest, ServesOnAfterPeersThatSendNothingOrGarbage) {
  listen();
  ObjectRef remote = login(kToken);
  std::mt19937 random(7);
  std::string noise(100 * 1024, '\0');
  for (auto& c : noise)
    c = static_cast<char>(random());
  // A message's framing: the segment count less one, then each segment's size in words (all
  // 32-bit little-endian), padded to a whole word; then the segments.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"100 KB of random bytes", noise},
      {"a framing of 2^32 segments", std::string("\xff\xff\xff\xff", 4)},
      {"one segment of 2^32 - 1 words", std::string("\0\0\0\0\xff\xff\xff\xff", 8)},
      {"a message cut short", std::string("\0\0\0\0\x04\0\0\0\0\0\0\0\0\0", 14)},
  };
  for (const auto& c : cases) {
    const int fd = connectRaw(c.bytes);
    const std::string name = peer(fd);
    ASSERT_TRUE(serverLogs(name + " connected")) << c.what;
    closeRaw(fd);
    EXPECT_TRUE(serverLogs(name + " disconnected")) << c.what;
    EXPECT_EQ(callMethod(remote, "Echo", {c.what}), Variant(c.what));
  }
  EXPECT_EQ(callMethod(login(kToken), "Echo", {"a new login"}), Variant("a new login"));
}

TEST_F(TcpServerTest, ConnectionsThatDoNotLogInAreClosedAtTheDeadline) {
  listen();
  ObjectRef remote = login(kToken);
  // Logins that never complete: nothing sent, or half a message.
  const int silent = connectRaw();
  const int halfway = connectRaw(std::string("\0\0\0\0\x04\0\0\0", 8));
  ASSERT_TRUE(serverLogs(peer(silent) + " connected"));
  ASSERT_TRUE(serverLogs(peer(halfway) + " connected"));

  advanceServerTime(remote, kLoginDeadline - 1ms);
  EXPECT_TRUE(stillOpen(silent));
  EXPECT_TRUE(stillOpen(halfway));
  advanceServerTime(remote, 1ms);
  EXPECT_TRUE(closedByServer(silent));
  EXPECT_TRUE(closedByServer(halfway));
  EXPECT_TRUE(serverLogs("closed " + peer(silent) + ": it did not log in within 10 s"));
  // The peer that logged in stays.
  EXPECT_EQ(callMethod(remote, "Echo", {"still here"}), Variant("still here"));
}

TEST_F(TcpServerTest, ConnectionsBeyondTheCapOnPendingLoginsAreClosedAtOnce) {
  listen();
  ObjectRef remote = login(kToken);  // logged in: not counted
  std::vector<int> waiting;
  for (size_t i = 0; i < kMaxPendingLogins; ++i)
    waiting.push_back(connectRaw());
  for (int fd : waiting)
    ASSERT_TRUE(serverLogs(peer(fd) + " connected"));

  const int beyond = connectRaw();
  EXPECT_TRUE(closedByServer(beyond));
  EXPECT_TRUE(serverLogs("refused " + peer(beyond) + " and any more until some log in or go"));
  for (int fd : waiting)
    EXPECT_TRUE(stillOpen(fd));

  // Once the waiting ones are gone, logins work again.
  advanceServerTime(remote, kLoginDeadline);
  for (int fd : waiting)
    EXPECT_TRUE(closedByServer(fd));
  EXPECT_EQ(callMethod(login(kToken), "Echo", {"logged in"}), Variant("logged in"));
}

TEST_F(TcpServerTest, FailedTokensMakeTheirAddressWaitLongerBeforeTheNextLogin) {
  listen();
  ObjectRef remote = login(kToken);  // logged in before the failures: not affected
  constexpr std::chrono::milliseconds wait = kFailedLoginWait;
  const struct {
    std::chrono::milliseconds advance;
    const char* token;
    bool admitted;
  } steps[] = {
      {0ms, "guess", false},  // the first failure: the next login waits 1 wait
      {0ms, kToken, false},   // too soon: refused unchecked, and not counted
      {wait - 1ms, kToken, false}, {1ms, kToken, true},  // a good login forgets the failures
      {0ms, "guess", false},                             // 1 failure: 1 wait
      {wait, "guess", false},                            // 2 in a row: 2 waits
      {wait, kToken, false},       {wait, kToken, true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (steps[i].advance.count() > 0) advanceServerTime(remote, steps[i].advance);
    EXPECT_EQ(admitted(steps[i].token), steps[i].admitted) << "step " << i << "\n" << log_;
  }
  EXPECT_TRUE(serverLogs("wrong token (2 failed logins in a row from 127.0.0.1"));
  EXPECT_TRUE(serverLogs("failed logins in a row; the next is checked in"));
  EXPECT_THAT(serverLog_, ::testing::Not(HasSubstr("guess")));
  EXPECT_EQ(callMethod(remote, "Echo", {"unaffected"}), Variant("unaffected"));
}

TEST_F(TcpServerTest, AcceptingGoesOnAfterDescriptorsRunOut) {
  if (kUnderSanitizer)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, which this test takes away";
  setenv("BROKER_TEST_MAX_FILES", "32", 1);
  listen();
  unsetenv("BROKER_TEST_MAX_FILES");
  ObjectRef remote = login(kToken);
  // Connections, one at a time, until the server cannot accept one more.
  std::vector<int> held;
  for (bool full = false; !full;) {
    ASSERT_LT(held.size(), 32u);
    held.push_back(connectRaw());
    const int seen = serverLogs({peer(held.back()) + " connected", "accepting connections failed"});
    ASSERT_GE(seen, 0) << serverLog_;
    full = seen == 1;
  }
  // The last one waits in the listen queue; the others go, and the server notices.
  for (int fd : std::vector(held.begin(), held.end() - 1)) {
    const std::string name = peer(fd);
    closeRaw(fd);
    ASSERT_TRUE(serverLogs(name + " disconnected")) << serverLog_;
  }
  advanceServerTime(remote, kLoginDeadline);
  EXPECT_TRUE(serverLogs("accepting connections again"));
  EXPECT_EQ(callMethod(login(kToken), "Echo", {"accepted"}), Variant("accepted"));
}

}  // namespace
}  // namespace sw::broker
