// The names of the pictures a camera takes, written and read back in one place:
//   NAME_yyyy-mm-dd_hh-nn-ss[~NN][letter].jpg
// NAME is the camera's capture name (it may hold "_"), then the capture time (local, 24-hour
// clock), then "~01", "~02" ... for a set that started in a second in which an earlier set of
// the same camera wrote pictures, then the image letter: none for the first image of a set,
// "a" for the second up to "z" for the 27th, from the 28th on "z" and the number in five digits
// ("z00028"). Names of one camera sort by character code in the order they were taken.
//
//   PictureName p{"Porch", pictureStamp(now), 2, 0};
//   p.fileName();                                   // "Porch_2026-12-13_08-05-09a.jpg"
//   PictureName::parse("Back_Yard_2026-12-13_08-05-09~01z00028.jpg")
//       // {"Back_Yard", "2026-12-13_08-05-09", 28, 1}
//   isPictureOf("Porch_Back_2026-12-13_08-05-09.jpg", "Porch")  // false: camera "Porch_Back"
//
// A capture name is a plain file name of the capture folder: it never leads outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/automation_date.h"

namespace sw {

// The highest image number a name can carry ("z99999"); sets are bounded far below it.
inline constexpr int32_t kLastPictureIndex = 99999;
// The highest "~NN" suffix tried before a set gives up looking for a free name.
inline constexpr int32_t kLastPictureSuffix = 9999;

struct PictureName {
  std::string captureName;
  std::string stamp;   // "yyyy-mm-dd_hh-nn-ss"
  int32_t index = 1;   // the image's place in its set, from 1
  int32_t suffix = 0;  // 0: none, else "~NN"

  // The file name, without folder. The index is taken between 1 and kLastPictureIndex.
  std::string fileName() const;
  // The date and the time of the stamp as the captions show them: "2026-12-13", "08:05:09".
  std::string dateText() const;
  std::string timeText() const;
  // The capture time of the stamp.
  DateFields taken() const;

  // Reads a file name (no folder) written by fileName(), matching from its end: the capture
  // name is all that comes before the stamp. No value for any other name, hidden temporary
  // files (".NAME....jpg.XXXXXX") and names fileName() would write otherwise included.
  static std::optional<PictureName> parse(std::string_view fileName);
  // The same for a path: the part after its last "/".
  static std::optional<PictureName> parsePath(std::string_view path);

  bool operator==(const PictureName&) const = default;
};

// The stamp of a capture time: "yyyy-mm-dd_hh-nn-ss".
std::string pictureStamp(Date time);

// The image letter of image `index` of a set: "" for the first, "a" to "z", then "z00028" ...
std::string imageLetter(int32_t index);

// A picture's path is its capture folder followed by its file name: a folder given without its
// trailing "/" gets it ("/srv/cams" -> "/srv/cams/"). An empty folder stays empty.
std::string captureFolderWithSeparator(std::string_view folder);

// True when `fileName` is a picture of the capture name `captureName`, its letter case
// included: "*" and "?" in a capture name are characters like any other.
bool isPictureOf(std::string_view fileName, std::string_view captureName);

// Why `captureName` cannot name pictures, or "" when it can: it must not hold "/" or "\", be
// or contain "..", or hold a control character or character 0, since each could place a
// picture, or a purge, outside the capture folder.
std::string captureNameFault(std::string_view captureName);

}  // namespace sw
