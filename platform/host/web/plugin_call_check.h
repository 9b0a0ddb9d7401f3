// The one check of a call of a plug-in member that comes from outside (POST /api/call, and so
// `ctl call`), before it reaches the plug-in:
//   - the member is named by a plain name (letters, digits, "_"): a NUL or other character
//     would be cut off or read differently on the way ("Version\0x" called Version);
//   - TakePicture's count is a whole number from 0 to kMaxPicturesPerRequest, as everywhere;
//   - MakeThumb reads a picture and writes a thumbnail: both files lie in the home's picture
//     folders (the cameras' capture folders) or its thumbnail folder, reached through no link
//     that leaves them, and the thumbnail is written over no link or other file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"

namespace sw::web {

struct CallFolders {
  std::vector<std::filesystem::path> pictures;  // the cameras' capture folders
  std::filesystem::path thumbnails;             // the home's data/thumbs
};

// True for a member name of the plug-in: a letter, then letters, digits or "_", at most 64.
bool isMemberName(std::string_view name);

// Why the call may not go to the plug-in; no value when it may.
std::optional<std::string> refusedCall(std::string_view member, const Args& args,
                                       const CallFolders& folders);

}  // namespace sw::web
