#include "platform/broker/broker.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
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

}  // namespace
}  // namespace sw::broker
