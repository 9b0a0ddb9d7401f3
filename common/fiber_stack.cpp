#include "common/fiber_stack.h"

#if defined(__SANITIZE_ADDRESS__)
#define SW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SW_ASAN 1
#endif
#endif

#ifdef SW_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace sw {
namespace {

// The marked fiber stack of this thread: [low, high), or empty.
thread_local uintptr_t markLow = 0, markHigh = 0;

// Room left for the frames between the fiber's start and the mark, so the cleared range stays
// inside the stack.
constexpr uintptr_t kEntryFrames = 16 * 1024;
// Below a frame that is not on the marked stack: enough for the frames of the runtime's own work
// at a throw.
constexpr uintptr_t kWindow = 64 * 1024;

[[gnu::noinline]] uintptr_t currentFrame() {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

}  // namespace

FiberStackMark::FiberStackMark(size_t size) : savedLow_(markLow), savedHigh_(markHigh) {
  const uintptr_t here = currentFrame();
  markHigh = here;
  markLow = size > kEntryFrames && here > size ? here - (size - kEntryFrames) : here;
  forgetUnwoundFrames();
}

FiberStackMark::~FiberStackMark() {
  markLow = savedLow_;
  markHigh = savedHigh_;
}

[[gnu::noinline]] void forgetUnwoundFrames() {
#ifdef SW_ASAN
  // Everything below this function's own frame, which is where the caller's next callees (the
  // sanitizer's own work at a throw among them) will run.
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t low = here - kWindow;
  // On the marked fiber stack the whole stack below the frame is cleared. The mark may belong to
  // another fiber that set it while this one waited; then only the window below is cleared.
  if (markLow != 0 && here > markLow && here <= markHigh) low = markLow;
  __asan_unpoison_memory_region(reinterpret_cast<void*>(low), here - low);
#endif
}

}  // namespace sw

#ifdef SW_ASAN
// At every throw and longjmp the sanitizer's runtime clears the stack of the frames left behind
// (__asan_handle_no_return). On a fiber's stack it cannot: it first asks for the signal stack
// with a local of its own, which then lies among the stale marks of those frames, and it
// reports its own call. Those reports come from the runtime's bookkeeping, never from this
// program's code; the program's own frames are cleared as above.
extern "C" const char* __asan_default_suppressions() {
  return "interceptor_via_fun:__asan_handle_no_return\n";
}
#endif
