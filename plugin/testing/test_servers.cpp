// Stand-ins of the capture and annotation servers for the plug-in's multi-process test. The
// capture object writes a line into the host log of the caller for each TakePicture and, a
// moment later, raises CaptureError, as a capture whose first image was not written does.
#include <unistd.h>

#include "common/hc_data.h"
#include "common/member_table.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"

namespace {

using namespace sw;

// Capture object: keeps the host, annotation and event sink it is handed and answers its other
// members as no-ops.
class TestCaptureUtil final : public AutomationObject<TestCaptureUtil> {
 public:
  // The table is a function-local static, built once on first use and shared by every object of
  // the class.
  static const MemberTable<TestCaptureUtil>& members() {
    static const MemberTable<TestCaptureUtil> table{
        method<TestCaptureUtil>("ReleaseAnnotex",
                                [](TestCaptureUtil& t, Args&) {
                                  t.annotation_.reset();
                                  return Variant();
                                }),
        method<TestCaptureUtil>("ReleaseWinTV", [](TestCaptureUtil&, Args&) { return Variant(); }),
        method<TestCaptureUtil>(
            "TakePicture",
            [](TestCaptureUtil& t, Args& a) {
              // The arguments are the host (0), the shared state (1) and the annotation (2). The
              // host and annotation are kept after the call; ReleaseAnnotex drops the annotation.
              t.host_ = argument<ObjectRef>(a, 0);
              t.annotation_ = argument<ObjectRef>(a, 2);
              SharedState gb(argument<ObjectRef>(a, 1));
              // The log line names the camera from the shared state and this server's process id,
              // so a test can tell which process took the picture.
              callMethod(t.host_, "writelog",
                         {"Test Grabworks", "TakePicture " + gb.gsCameraName() + " in process " +
                                                std::to_string(::getpid())});
              gb.gnStatus(0);
              // The zero-delay timer raises CaptureError only after TakePicture has returned, so
              // the caller has its answer before the event comes. The event goes to the sink that
              // Advise stored last.
              t.timer_.start(std::chrono::milliseconds(0), [&t] {
                broker::raiseEvent(t.shared_from_this(), t.sink_, "CaptureError");
              });
              return Variant(int16_t{0});
            }),
        method<TestCaptureUtil>("ShowCapPreview",
                                [](TestCaptureUtil&, Args&) { return Variant(); }),
        method<TestCaptureUtil>("Advise",
                                [](TestCaptureUtil& t, Args& a) {
                                  // The sink kept here is the one TakePicture's timer raises
                                  // CaptureError on.
                                  t.sink_ = argument<ObjectRef>(a, 0);
                                  return Variant();
                                }),
    };
    return table;
  }

 private:
  ObjectRef host_, annotation_, sink_;
  broker::Timer timer_;
};

// Annotation object: MakeThumb always answers 1 and AddOverlay does nothing.
class TestImageUtil final : public AutomationObject<TestImageUtil> {
 public:
  static const MemberTable<TestImageUtil>& members() {
    static const MemberTable<TestImageUtil> table{
        method<TestImageUtil>("MakeThumb",
                              [](TestImageUtil&, Args&) { return Variant(int32_t{1}); }),
        method<TestImageUtil>("AddOverlay", [](TestImageUtil&, Args&) { return Variant(); }),
    };
    return table;
  }
};

}  // namespace

int main(int argc, char** argv) {
  broker::EventLoop loop;
  // Each class is served under its progId and class id, and its lambda makes a new object each
  // time it is called.
  return broker::serveClasses(
      argc, argv,
      {
          {"Grabworks.CaptureUtil", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C61}",
           [] { return ObjectRef(std::make_shared<TestCaptureUtil>()); }},
          {"Annotex.ImageUtil", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C62}",
           [] { return ObjectRef(std::make_shared<TestImageUtil>()); }},
      });
}
