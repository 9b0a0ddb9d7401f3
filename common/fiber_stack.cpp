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
// The current frame and its callee's spill area keep their own poison.
constexpr uintptr_t kOwnFrame = 512;

uintptr_t currentFrame() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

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

void forgetUnwoundFrames() {
#ifdef SW_ASAN
  const uintptr_t here = currentFrame();
  // Another fiber may have set the mark while this one waited: then the frame is not inside it
  // and nothing is cleared.
  if (markLow == 0 || here < markLow + kOwnFrame || here > markHigh) return;
  __asan_unpoison_memory_region(reinterpret_cast<void*>(markLow), here - kOwnFrame - markLow);
#endif
}

}  // namespace sw
