#include "camera_service/reconnect_delay.h"

#include <algorithm>

namespace sw::cameras {

std::chrono::milliseconds ReconnectDelay::next() {
  // The exponent is held below the ceiling's, so the shift cannot overflow.
  const int doublings = std::min(failures_, 8);
  ++failures_;
  return std::min<std::chrono::milliseconds>(kFirst * (1 << doublings), kLongest);
}

}  // namespace sw::cameras
