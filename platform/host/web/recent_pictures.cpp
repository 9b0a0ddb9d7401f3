/*
 * Builds a camera's newest pictures and its newest set from a single page of PictureLibrary,
 * grouping pictures by the name prefix that setOf returns.
 */
#include "platform/host/web/recent_pictures.h"

#include <algorithm>

namespace sw::web {
namespace {

// "Name_" and "yyyy-mm-dd_hh-nn-ss".
constexpr size_t kStampLength = 19;

}  // namespace

std::string setOf(std::string_view captureName, std::string_view file) {
  if (!isPictureName(captureName, file)) return {};
  // end points just past the stamp. A "~" there extends it over the set's digits, so
  // "Porch_2026-01-02_10-00-00~01a.jpg" gives "Porch_2026-01-02_10-00-00~01".
  size_t end = captureName.size() + 1 + kStampLength;
  if (end < file.size() && file[end] == '~') {
    ++end;
    while (end < file.size() && file[end] >= '0' && file[end] <= '9')
      ++end;
  }
  return std::string(file.substr(0, end));
}

RecentPictures recentPictures(PictureLibrary& library, const PictureCamera& camera, size_t count) {
  RecentPictures recent;
  // Reads at least kMaxSetListed names so the last set can fill even when count is small. The set
  // ends at the first picture that belongs to another set.
  const PicturePage page = library.page(camera, 0, std::max(count, kMaxSetListed));
  if (page.pictures.empty()) return recent;
  recent.newest.assign(page.pictures.begin(),
                       page.pictures.begin() + std::min(count, page.pictures.size()));
  // Newest first: the newest set's pictures come first, its first picture last.
  const std::string set = setOf(camera.captureName, page.pictures.front().name);
  for (const auto& p : page.pictures) {
    if (setOf(camera.captureName, p.name) != set) break;
    recent.lastSet.push_back(p);
  }
  std::reverse(recent.lastSet.begin(), recent.lastSet.end());
  return recent;
}

}  // namespace sw::web
