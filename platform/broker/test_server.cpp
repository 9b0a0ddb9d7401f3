// A small automation server for the broker's multi-process tests. Its timers use manual time,
// moved on by the client through AdvanceTime. With $BROKER_TEST_MARKERS set, each object
// appends "destroyed NAME" to that file from its destructor. $BROKER_TEST_MAX_FILES limits the
// descriptors the process may open.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/member_table.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"

namespace {

using namespace sw;

// One type stands behind both served classes. Its members each drive one broker path: plain
// values, errors, arguments written back, object references passed in and out, calls that bounce
// between processes, events, manual time and a crash.
class TestObject final : public AutomationObject<TestObject> {
 public:
  explicit TestObject(std::string name) : name_(std::move(name)) {}
  // The marker is written from the destructor so a test can see when the object was released. With
  // the variable unset, nothing is written.
  ~TestObject() override {
    if (const char* markers = std::getenv("BROKER_TEST_MARKERS"))
      std::ofstream(markers, std::ios::app) << "destroyed " << name_ << "\n";
  }

  static const MemberTable<TestObject>& members() {
    static const MemberTable<TestObject> table{
        accessor<TestObject>(
            "Value", [](TestObject& t, Args&) { return t.value_; },
            [](TestObject& t, Args& args) {
              // The setter stores the last argument as the new value.
              t.value_ = args.back();
              return Variant();
            }),
        getter<TestObject>("Name", [](TestObject& t, Args&) { return Variant(t.name_); }),
        method<TestObject>("Echo",
                           [](TestObject&, Args& args) { return argument<Variant>(args, 0); }),
        method<TestObject>("Fail",
                           [](TestObject&, Args& args) -> Variant {
                             // Throws the code and text the caller chose, with source
                             // "BrokerTest", so a test can check that they arrive unchanged.
                             throw AutomationError(argument<int32_t>(args, 0),
                                                   argument<std::string>(args, 1), "BrokerTest");
                           }),
        method<TestObject>("Swap",
                           [](TestObject&, Args& args) {
                             if (args.size() < 2) raiseError(kErrArgumentNotOptional);
                             // Swaps the caller's first two arguments in place, so a test can
                             // check whether changed arguments are written back to the client.
                             std::swap(args[0], args[1]);
                             return Variant(true);
                           }),
        method<TestObject>("Keep",
                           [](TestObject& t, Args& args) {
                             // Holds the passed object until the next Keep or until this object is
                             // destroyed.
                             t.kept_ = argument<ObjectRef>(args, 0);
                             return Variant();
                           }),
        getter<TestObject>("Kept", [](TestObject& t, Args&) { return Variant(t.kept_); }),
        method<TestObject>("IsKept",
                           [](TestObject& t, Args& args) {
                             // True only when something is kept and the argument refers to that
                             // same object, so a test can see whether a reference passed back in
                             // is recognised.
                             return Variant(t.kept_ && argument<ObjectRef>(args, 0) == t.kept_);
                           }),
        method<TestObject>("CallKept",
                           [](TestObject& t, Args& args) {
                             // The first argument names the method; the remaining arguments are
                             // forwarded unchanged to the kept object.
                             Args rest(args.begin() + 1, args.end());
                             return callMethod(t.kept_, argument<std::string>(args, 0), rest);
                           }),
        method<TestObject>("MakeChild",
                           [](TestObject&, Args& args) {
                             return Variant(
                                 std::make_shared<TestObject>(argument<std::string>(args, 0)));
                           }),
        method<TestObject>("IsMine",
                           [](TestObject&, Args& args) {
                             // True only for a TestObject living in this process; a reference that
                             // stands for an object elsewhere fails the cast.
                             return Variant(dynamic_cast<TestObject*>(
                                                argument<ObjectRef>(args, 0).get()) != nullptr);
                           }),
        method<TestObject>("Bounce",
                           [](TestObject& t, Args& args) {
                             // Each level adds "S<depth>" and calls Bounce on the argument with
                             // itself and depth less one. Against another TestObject, depth 2
                             // yields "S2 S1 S0".
                             const int32_t depth = argument<int32_t>(args, 1);
                             std::string trace = "S" + std::to_string(depth);
                             if (depth <= 0) return Variant(trace);
                             return Variant(trace + " " +
                                            callMethod(argument<ObjectRef>(args, 0), "Bounce",
                                                       {t.shared_from_this(), depth - 1})
                                                .toText());
                           }),
        method<TestObject>("Advise",
                           [](TestObject& t, Args& args) {
                             // The sink that FireAfter's Ping event is raised on.
                             t.sink_ = argument<ObjectRef>(args, 0);
                             return Variant();
                           }),
        method<TestObject>(
            "FireAfter",
            [](TestObject& t, Args& args) {
              // Fires after the given milliseconds of loop time, which moves only through
              // AdvanceTime. It then raises Ping with the name and 0.
              t.timer_.start(std::chrono::milliseconds(argument<int32_t>(args, 0)), [&t] {
                Args out = broker::raiseEvent(t.shared_from_this(), t.sink_, "Ping",
                                              {Variant(t.name_), Variant(int32_t(0))});
                // A sink that writes back the second event argument sets Value to it; fewer than
                // two arguments clear Value.
                t.value_ = out.size() > 1 ? out[1] : Variant();
              });
              return Variant();
            }),
        method<TestObject>("AdvanceTime",
                           [](TestObject&, Args& args) {
                             // Timers that fall due, such as FireAfter's, run while time moves
                             // here.
                             broker::EventLoop::current().advanceTime(
                                 std::chrono::milliseconds(argument<int32_t>(args, 0)));
                             return Variant();
                           }),
        method<TestObject>("Crash",
                           [](TestObject&, Args&) -> Variant {
                             // SIGKILL ends the process at once, without destructors or markers,
                             // so tests see how the broker handles a server that dies.
                             raise(SIGKILL);
                             return Variant();
                           }),
        getter<TestObject>("Pid", [](TestObject&, Args&) { return Variant(int32_t(getpid())); }),
    };
    return table;
  }

 private:
  std::string name_;
  Variant value_;
  ObjectRef kept_;
  ObjectRef sink_;
  broker::Timer timer_;
};

}  // namespace

int main(int argc, char** argv) {
  // Sets the soft and hard descriptor limits to the given number, so a test can watch the server
  // run out of descriptors.
  if (const char* files = std::getenv("BROKER_TEST_MAX_FILES")) {
    const rlimit limit{std::strtoul(files, nullptr, 10), std::strtoul(files, nullptr, 10)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // The manual-time loop is made before serveClasses, so timers wait for AdvanceTime.
  sw::broker::EventLoop loop(sw::broker::TimeSource::Manual);
  // The factory of BrokerTest.Broken always raises kErrFileNotFound, so creating that class
  // exercises a failing factory.
  return sw::broker::serveClasses(
      argc, argv,
      {
          {"BrokerTest.Server", "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F01}",
           [] { return std::make_shared<TestObject>("server"); }},
          {"BrokerTest.Broken", "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F02}",
           []() -> sw::ObjectRef { sw::raiseError(sw::kErrFileNotFound); }},
      });
}
