// A small plug-in for the tests of the host's hold on its plug-in. It answers the members the
// host calls, tells the host's callback object ("Note") when ShutdownIO comes, can wait in a
// call until another call closes it (as a modal window does), and can start a helper process
// that ignores SIGTERM. Run with --helper it is that helper.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "common/member_table.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"

extern char** environ;

namespace {

using namespace sw;

class TestPlugin final : public AutomationObject<TestPlugin> {
 public:
  static const MemberTable<TestPlugin>& members() {
    static const MemberTable<TestPlugin> table{
        method<TestPlugin>("RegisterCallback",
                           [](TestPlugin& p, Args& a) {
                             p.callback_ = argument<ObjectRef>(a, 0);
                             return Variant();
                           }),
        method<TestPlugin>("InitIO", [](TestPlugin&, Args&) { return Variant(""); }),
        method<TestPlugin>("ShutdownIO",
                           [](TestPlugin& p, Args&) {
                             callMethod(p.callback_, "Note", {Variant("ShutdownIO")});
                             return Variant();
                           }),
        method<TestPlugin>("name", [](TestPlugin&, Args&) { return Variant("Test"); }),
        getter<TestPlugin>("Pid", [](TestPlugin&, Args&) { return Variant(int32_t(getpid())); }),
        method<TestPlugin>("Modal",
                           [](TestPlugin& p, Args&) {
                             p.open_ = true;
                             broker::EventLoop::current().runUntil([&p] { return !p.open_; },
                                                                   std::chrono::hours(24));
                             return Variant("closed");
                           }),
        method<TestPlugin>("Close",
                           [](TestPlugin& p, Args&) {
                             p.open_ = false;
                             return Variant();
                           }),
        method<TestPlugin>("StartHelper",
                           [](TestPlugin&, Args&) {
                             char self[] = "/proc/self/exe";
                             char helper[] = "--helper";
                             char* argv[] = {self, helper, nullptr};
                             pid_t pid = 0;
                             if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0)
                               raiseError(kErrCantCreateObject);
                             return Variant(int32_t(pid));
                           }),
    };
    return table;
  }

 private:
  ObjectRef callback_;
  bool open_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--helper") == 0) {
    ::signal(SIGTERM, SIG_IGN);
    for (;;)
      ::pause();
  }
  broker::EventLoop loop;
  return broker::serveClasses(argc, argv,
                              {{"SnapwatchTest.Plugin", "{7B3C9E20-4A1D-4C7E-8F20-5D6E7F8A9B01}",
                                [] { return ObjectRef(std::make_shared<TestPlugin>()); }}});
}
