// Which pictures written to a capture folder are finished. With captions on, the capture server
// writes each picture twice: the raw capture, then the captioned picture over it; only the
// second is finished. The end of a set (the last-image record written to the plug-in's settings
// file) finishes whatever still waits: a caption that failed leaves the raw capture as the
// picture.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

namespace sw::mqtt {

enum class Captions { Off, On };
enum class Watched { No, Yes };

class ImageFeed {
 public:
  // A picture file was written (created or replaced): the file when it is finished now. A
  // finished picture written again is finished again, with its new content.
  std::optional<std::filesystem::path> written(const std::filesystem::path& file,
                                               Captions captions);

  // The plug-in's settings file was written; its last-image record names `last`. Every set ends
  // with that write, and the capture server writes nothing else there during a set, so every
  // picture still waiting is finished. `last` is given too when its folder is not watched
  // (no write of it is ever seen) and it was not given before.
  std::vector<std::filesystem::path> settingsWritten(const std::filesystem::path& last,
                                                     Watched lastWatched);

 private:
  void given(const std::filesystem::path& file);
  bool wasGiven(const std::filesystem::path& file) const;

  std::vector<std::filesystem::path> waiting_;
  std::deque<std::filesystem::path> given_;  // the latest few
};

}  // namespace sw::mqtt
