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
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#endif

namespace sw {

#ifdef SW_ASAN

namespace {

// What the sanitizer has been told on this thread. Once a fiber has run, the thread stays in the
// sanitizer's "switching" state for good: its own stack is the current one and the fiber stack
// in use the next one, and the sanitizer picks whichever holds the stack pointer. So code on the
// thread's stack is always right, and only a change of fiber needs telling.
struct SanitizerView {
  bool switching = false;
  void* fakeStack = nullptr;  // the thread's, kept through every switch
  uintptr_t fiberBottom = 0;  // the fiber stack the sanitizer knows as the next one
};
thread_local SanitizerView view;

// Makes the thread's own stack the sanitizer's current one again, leaving the switching state.
void endSwitching() {
  if (!view.switching) return;
  const void* threadBottom = nullptr;
  size_t threadSize = 0;
  // The fiber becomes the current stack; the thread's comes back as the old one ...
  __sanitizer_finish_switch_fiber(view.fakeStack, &threadBottom, &threadSize);
  // ... and is made current again.
  __sanitizer_start_switch_fiber(&view.fakeStack, threadBottom, threadSize);
  __sanitizer_finish_switch_fiber(view.fakeStack, nullptr, nullptr);
  view.switching = false;
  view.fiberBottom = 0;
}

// The writable mapping that holds `address`, from /proc/self/maps.
bool mappingOf(uintptr_t address, uintptr_t& low, uintptr_t& high) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps)) {
    uintptr_t from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &from, &to, perms) == 3 &&
        from <= address && address < to && perms[1] == 'w') {
      low = from;
      high = to;
      found = true;
    }
  }
  std::fclose(maps);
  return found;
}

}  // namespace

[[gnu::noinline]] FiberStackBounds enterFiberStack(size_t size) {
  volatile char marker = 0;
  const uintptr_t here = reinterpret_cast<uintptr_t>(&marker);
  // KJ maps a fiber stack below a guard page that it leaves inaccessible, so the writable
  // mapping holding the frame starts exactly at the stack's bottom (a neighbour above it may
  // share the mapping, so the top comes from the size).
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t length = (size + page - 1) / page * page;
  uintptr_t low = 0, high = 0;
  if (!mappingOf(here, low, high) || low + length > high || here >= low + length) return {};
  const FiberStackBounds stack{low, low + length};
  // Nothing below this frame is in use yet.
  __asan_unpoison_memory_region(reinterpret_cast<void*>(stack.bottom), here - stack.bottom);
  useFiberStack(stack);
  return stack;
}

void useFiberStack(const FiberStackBounds& stack) {
  if (!stack || (view.switching && view.fiberBottom == stack.bottom)) return;
  endSwitching();
  __sanitizer_start_switch_fiber(&view.fakeStack, reinterpret_cast<void*>(stack.bottom),
                                 stack.top - stack.bottom);
  view.switching = true;
  view.fiberBottom = stack.bottom;
}

void forgetFiberStacks() {
  endSwitching();
}

#else

FiberStackBounds enterFiberStack(size_t) {
  return {};
}
void useFiberStack(const FiberStackBounds&) {}
void forgetFiberStacks() {}

#endif

}  // namespace sw
