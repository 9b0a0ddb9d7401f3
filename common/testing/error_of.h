// For tests: the number of the automation error a call raises, 0 when it raises none.
#pragma once

#include "common/automation_error.h"

namespace sw::tests {

template <class F>
int errorOf(F&& call) {
  try {
    call();
  } catch (const AutomationError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace sw::tests
