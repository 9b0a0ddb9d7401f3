// A camera's newest pictures and its last set, as the dashboard and a camera's own view show
// them. Read from the camera's picture files for now: the one place to change when the host
// keeps a record of the sets it sees taken.
//
//   RecentPictures recent = recentPictures(library, camera, 8);
//   recent.newest   // newest first, at most 8
//   recent.lastSet  // the pictures of the newest set, in the order taken
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/web/pictures.h"

namespace sw::web {

struct RecentPictures {
  std::vector<PictureFile> newest;
  std::vector<PictureFile> lastSet;
};

// The longest last set listed.
inline constexpr size_t kMaxSetListed = 100;

RecentPictures recentPictures(PictureLibrary& library, const PictureCamera& camera, size_t count);

// What the pictures of one set share in their names: the capture name, the time stamp and a
// set's "~NN"; empty for a name that is no picture of `captureName`.
std::string setOf(std::string_view captureName, std::string_view file);

}  // namespace sw::web
