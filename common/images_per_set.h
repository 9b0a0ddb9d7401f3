// How many images one set may take: however a count is typed or sent (the settings window,
// the settings file, a picture request, the preview's box), a set takes 1 to 100 images.
#pragma once

#include <cmath>
#include <cstdint>

namespace sw {

inline constexpr int16_t kFewestImagesPerSet = 1;
inline constexpr int16_t kMostImagesPerSet = 100;

// True when `count` (a whole number) may be taken as it stands.
constexpr bool imageCountInRange(double count) {
  return count >= kFewestImagesPerSet && count <= kMostImagesPerSet;
}

// The count a set takes for `requested`: rounded halves to even, then brought into 1 to 100;
// not a number (NaN) gives 1.
inline int16_t boundedImageCount(double requested) {
  if (!(requested >= kFewestImagesPerSet)) return kFewestImagesPerSet;
  if (requested >= kMostImagesPerSet) return kMostImagesPerSet;
  return static_cast<int16_t>(std::nearbyint(requested));
}

}  // namespace sw
