// AddressSanitizer and the event loop's fiber stacks. KJ switches between the thread's own stack
// and a fiber's with _longjmp, which the sanitizer does not see. Unless told, it takes a fiber's
// frames for frames of the thread's stack, skips the clean-up it does at each throw and switch
// ("ASan is ignoring requested __asan_handle_no_return"), and later reports the red zones that
// unwound frames left behind as overflows that are not there. So the loop tells it, with the
// sanitizer's fiber-switch annotations, which fiber stack the code runs on whenever that changes:
// when a fiber starts, when it goes on after a wait, and just before KJ resumes a waiting fiber
// to unwind it. Without the sanitizer all of this does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sw {

// The bounds of one fiber's stack, [bottom, top); empty when unknown or without the sanitizer.
struct FiberStackBounds {
  uintptr_t bottom = 0, top = 0;
  explicit operator bool() const { return top > bottom; }
};

// The stack of `size` bytes (the size the fiber pool was made with) that the caller runs on.
// Call it first thing on a fiber: the part of the stack below the caller is cleared of poison
// left by earlier users of the memory, as the sanitizer does for a new thread's stack.
FiberStackBounds enterFiberStack(size_t size);

// Tells the sanitizer that the code now runs on `stack` (empty: on the thread's own stack, which
// it always knows). Call it on that stack, or just before a switch to it.
void useFiberStack(const FiberStackBounds& stack);

// The thread's loop has ended: the sanitizer forgets the fiber stack it was told of last.
void forgetFiberStacks();

}  // namespace sw
