// A small in-process server library for the broker's tests.
#include <atomic>

#include "common/class_registry.h"
#include "common/member_table.h"
#include "platform/broker/inproc_server.h"

namespace {

using namespace sw;

constexpr const char* kClsid = "{6F1D2A40-1B7C-4E55-9A0E-3C2B7D9E1F10}";
// Counts the Counter objects now alive; DllCanUnloadNow answers from it alone.
std::atomic<int> alive{0};

class Counter final : public AutomationObject<Counter> {
 public:
  Counter() { ++alive; }
  ~Counter() override { --alive; }
  static const MemberTable<Counter>& members() {
    static const MemberTable<Counter> table{
        property<&Counter::count_>("Count"),
        method<Counter>("Add",
                        [](Counter& c, Args& args) {
                          // Adds the first argument to Count and returns the new total. For
                          // example, Count 3 and Add(4) gives 7.
                          c.count_ += argument<int32_t>(args, 0);
                          return Variant(c.count_);
                        }),
    };
    return table;
  }
  int32_t count_ = 0;
};

}  // namespace

extern "C" {

// Makes a new Counter only for kClsid, compared without regard to case. A null clsid or null out
// pointer fails before any object is made, and reason is filled only when a class is refused.
int DllGetClassObject(const char* clsid, sw::ObjectRef* object, std::string* reason) {
  if (!clsid || !object) return kInprocFailed;
  if (!sw::equalsIgnoreCase(clsid, kClsid)) {
    if (reason) *reason = "class not served by this library";
    return kInprocClassNotAvailable;
  }
  *object = std::make_shared<Counter>();
  return kInprocOk;
}

int DllRegisterServer() {
  return kInprocOk;
}
int DllUnregisterServer() {
  return kInprocOk;
}
int DllCanUnloadNow() {
  // Answers kInprocFalse while any Counter made here still exists.
  return alive == 0 ? kInprocOk : kInprocFalse;
}
}
