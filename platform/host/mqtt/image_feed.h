// Which pictures written to a capture folder are finished. With captions on, the capture server
// writes each picture twice: the raw capture, then the captioned picture over it; only the
// second is finished. The end of a set (the last-image record written) finishes whatever still
// waits: a caption that failed leaves the raw capture as the picture.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

namespace sw::mqtt {

enum class Captions { Off, On };

class ImageFeed {
 public:
  // A picture file was written (created or replaced): the file when it is finished now.
  std::optional<std::filesystem::path> written(const std::filesystem::path& file, Captions captions);

  // The last-image record now names `last`: the set has ended. The pictures finished by that,
  // in the order they were written, `last` at the end when it was not given before (its folder
  // may not have been watched).
  std::vector<std::filesystem::path> setEnded(const std::filesystem::path& last);

 private:
  void given(const std::filesystem::path& file);

  std::vector<std::filesystem::path> waiting_;
  std::deque<std::filesystem::path> given_;  // the latest few, so that none is given twice
};

}  // namespace sw::mqtt
