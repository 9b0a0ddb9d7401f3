// AddressSanitizer does not know the event loop's fiber stacks. An exception that unwinds frames
// on one of them leaves those frames' poisoned red zones behind, and a later frame at the same
// place is then reported as a stack-buffer error that is not there. Code that runs a fiber marks
// its stack; code that catches an exception forgets the frames it unwound. Without the sanitizer
// both do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sw {

// Marks the stack the current frame runs on as a fiber stack of `size` bytes, from the start of
// the fiber's own code, for as long as the mark lives. Stale poison below the frame is cleared.
class FiberStackMark {
 public:
  explicit FiberStackMark(size_t size);
  ~FiberStackMark();
  FiberStackMark(const FiberStackMark&) = delete;
  FiberStackMark& operator=(const FiberStackMark&) = delete;

 private:
  uintptr_t savedLow_, savedHigh_;
};

// Clears the poison of the frames below the current one on a marked fiber stack.
void forgetUnwoundFrames();

}  // namespace sw
