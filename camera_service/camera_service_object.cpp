/*
 * Exposes the camera service to broker clients through a member table whose entries unpack
 * arguments and call the methods below. Every answer is a flat text array, and each frame takes
 * four texts: arrival time in microseconds, width, height and the JPEG bytes. stream() turns a
 * name into a stream or raises kErrInvalidCall for a camera that has none. NewestFrames() instead
 * skips such cameras silently, so one vanished camera does not spoil a whole grid.
 */
#include "camera_service/camera_service_object.h"

#include "camera_service/service_link.h"
#include "common/automation_error.h"

namespace sw::cameras {
namespace {

constexpr const char* kSource = "Snapwatch.CameraService";

void append(std::vector<std::string>& out, const RingFrame& frame) {
  out.push_back(microsecondsText(frame.arrived));
  out.push_back(std::to_string(frame.width));
  out.push_back(std::to_string(frame.height));
  // A frame without a JPEG still takes its place, as an empty text, so every frame is four texts.
  out.push_back(frame.jpeg ? *frame.jpeg : std::string());
}

// "" and "0" stand for no frame seen yet.
SteadyTime after(const std::string& text) {
  // SteadyTime::min() makes any kept frame count as newer.
  if (text.empty() || text == "0") return SteadyTime::min();
  const auto t = parseMicroseconds(text);
  // Text that does not parse raises kErrInvalidCall, which the NewestFrame callers see.
  if (!t) raiseError(kErrInvalidCall, "Not a time in microseconds: " + text, kSource);
  return *t;
}

}  // namespace

const MemberTable<CameraServiceObject>& CameraServiceObject::members() {
  using C = CameraServiceObject;
  // Built once on first use and shared by every object.
  static const MemberTable<C> table{
      method<C>("Cameras", [](C& c, Args&) { return Variant(c.Cameras()); }),
      method<C>("CameraState",
                [](C& c, Args& a) { return Variant(c.CameraState(argument<std::string>(a, 0))); }),
      method<C>("FrameNear",
                [](C& c, Args& a) {
                  return Variant(
                      c.FrameNear(argument<std::string>(a, 0), argument<std::string>(a, 1)));
                }),
      method<C>("NewestFrame",
                [](C& c, Args& a) {
                  // Without a second argument the time is "", so the newest frame is returned
                  // whatever its time.
                  return Variant(c.NewestFrame(argument<std::string>(a, 0),
                                               optionalArgument<std::string>(a, 1, "")));
                }),
      method<C>("NewestFrames",
                [](C& c, Args& a) {
                  // Both arrays are required; with fewer than two arguments the call raises
                  // kErrArgumentNotOptional.
                  if (a.size() < 2) raiseError(kErrArgumentNotOptional);
                  return Variant(c.NewestFrames(a[0].toTextArray(), a[1].toTextArray()));
                }),
  };
  return table;
}

CameraStream& CameraServiceObject::stream(const std::string& camera) const {
  CameraStream* s = service_->find(camera);
  // The look-up ignores case, so "porch" reaches the stream of "Porch".
  if (!s) raiseError(kErrInvalidCall, "Camera \"" + camera + "\" is not always-on", kSource);
  return *s;
}

std::vector<std::string> CameraServiceObject::Cameras() const {
  std::vector<std::string> names;
  for (const CameraStream* s : service_->streams())
    names.push_back(s->camera().camera);
  return names;
}

std::vector<std::string> CameraServiceObject::CameraState(const std::string& camera) const {
  const CameraStream& s = stream(camera);
  const auto newest = s.ring().newest();
  // Seven texts; with no frame kept, the time is "" and the size is 0 by 0.
  return {stateName(s.state()),
          newest ? microsecondsText(newest->arrived) : std::string(),
          std::to_string(newest ? newest->width : 0),
          std::to_string(newest ? newest->height : 0),
          s.why(),
          std::to_string(s.ring().frames()),
          std::to_string(s.ring().bytes())};
}

std::vector<std::string> CameraServiceObject::FrameNear(const std::string& camera,
                                                        const std::string& time) const {
  const auto moment = parseMicroseconds(time);
  if (!moment) raiseError(kErrInvalidCall, "Not a time in microseconds: " + time, kSource);
  std::vector<std::string> out;
  // Frames at t0, t0+100, ..., t0+400 ms asked at t0+140 ms give the one at t0+100 ms (40 ms off
  // against 60).
  if (const auto frame = stream(camera).ring().nearest(*moment)) append(out, *frame);
  return out;
}

std::vector<std::string> CameraServiceObject::NewestFrame(const std::string& camera,
                                                          const std::string& afterTime) const {
  std::vector<std::string> out;
  // A client passes back the time it last got; the same time yields [] because only a strictly
  // newer frame is returned.
  if (const auto frame = stream(camera).ring().newerThan(after(afterTime))) append(out, *frame);
  return out;
}

std::vector<std::string> CameraServiceObject::NewestFrames(
    const std::vector<std::string>& cameras, const std::vector<std::string>& afters) const {
  std::vector<std::string> out;
  for (size_t i = 0; i < cameras.size(); ++i) {
    const CameraStream* s = service_->find(cameras[i]);
    if (!s) continue;  // gone from the service meanwhile: nothing of it
    // Cameras beyond the end of afters get "", that is any frame.
    if (const auto frame = s->ring().newerThan(after(i < afters.size() ? afters[i] : ""))) {
      // The name goes first so the client can tell whose five texts follow; cameras with nothing
      // newer add nothing.
      out.push_back(s->camera().camera);
      append(out, *frame);
    }
  }
  return out;
}

}  // namespace sw::cameras
