/*
 * Decides for each write of a capture file whether its picture is finished, keeping waiting_ (raw
 * captures awaiting a caption) and given_ (files already finished), each capped at 256 with the
 * oldest dropped.
 */
#include "platform/host/mqtt/image_feed.h"

#include <algorithm>

namespace sw::mqtt {
namespace {

// Enough for the largest set between two last-image records.
constexpr size_t kRemembered = 256;

}  // namespace

std::optional<std::filesystem::path> ImageFeed::written(const std::filesystem::path& file,
                                                        Captions captions) {
  auto waiting = std::find(waiting_.begin(), waiting_.end(), file);
  // A second write of a waiting file finishes it; so does any write of a file already given, which
  // is how a rewritten picture comes out again.
  if (captions == Captions::On && waiting == waiting_.end() && !wasGiven(file)) {
    // The raw capture: its caption comes next.
    waiting_.push_back(file);
    if (waiting_.size() > kRemembered) waiting_.erase(waiting_.begin());
    return std::nullopt;
  }
  if (waiting != waiting_.end()) waiting_.erase(waiting);
  given(file);
  return file;
}

std::vector<std::filesystem::path> ImageFeed::settingsWritten(const std::filesystem::path& last,
                                                              Watched lastWatched) {
  std::vector<std::filesystem::path> finished = std::move(waiting_);
  // A moved-from vector is only valid, not surely empty; clear makes it empty.
  waiting_.clear();
  for (const auto& file : finished)
    given(file);
  if (!last.empty() && lastWatched == Watched::No && !wasGiven(last)) {
    finished.push_back(last);
    given(last);
  }
  return finished;
}

void ImageFeed::given(const std::filesystem::path& file) {
  given_.push_back(file);
  if (given_.size() > kRemembered) given_.pop_front();
}

bool ImageFeed::wasGiven(const std::filesystem::path& file) const {
  return std::find(given_.begin(), given_.end(), file) != given_.end();
}

}  // namespace sw::mqtt
