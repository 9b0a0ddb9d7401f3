/*
 * Decides whether an outside call of a plug-in member may go through: the member name must be
 * plain, a TakePicture count must be a whole number in range, and MakeThumb's source and target
 * must lie below one of the picture folders or the thumbnail folder. refusedCall returns the first
 * reason it finds as text.
 */
#include "platform/host/web/plugin_call_check.h"

#include <cmath>

#include "common/automation_error.h"
#include "platform/host/picture_request.h"
#include "platform/host/web/file_under_root.h"

namespace sw::web {
namespace {

constexpr size_t kLongestMemberName = 64;

bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The source must be a file below a root (fileBelowRoot) and the target a place for a new file
// (newFileBelowRoot). Empty roots are skipped, so with no folders every MakeThumb is refused.
bool underAny(const CallFolders& folders, const std::filesystem::path& path, bool writing) {
  std::vector<std::filesystem::path> roots = folders.pictures;
  roots.push_back(folders.thumbnails);
  for (const auto& root : roots) {
    if (root.empty()) continue;
    if (writing ? newFileBelowRoot(root, path).has_value() : fileBelowRoot(root, path).has_value())
      return true;
  }
  return false;
}

}  // namespace

bool isMemberName(std::string_view name) {
  if (name.empty() || name.size() > kLongestMemberName || !letter(name.front())) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

std::optional<std::string> refusedCall(std::string_view member, const Args& args,
                                       const CallFolders& folders) {
  if (!isMemberName(member)) return "A member is named by letters, digits and _";
  // An absent or empty count is not checked here. The range test is written negated, so NaN is
  // refused too, and a fraction such as 2.5 fails the floor comparison.
  if (equalsIgnoreCase(member, "TakePicture") && args.size() >= 2 && !args[1].isEmpty()) {
    const std::string bound =
        "TakePicture's count is a whole number from 0 to " + std::to_string(kMaxPicturesPerRequest);
    double count = -1;
    try {
      count = args[1].toDouble();
    } catch (const AutomationError&) {
      return bound;
    }
    if (!(count >= 0 && count <= kMaxPicturesPerRequest) || count != std::floor(count))
      return bound;
  }
  if (equalsIgnoreCase(member, "MakeThumb")) {
    const auto path = [&](size_t i) -> std::filesystem::path {
      // A missing or non-string argument becomes an empty path, which lies under no root.
      return i < args.size() && args[i].type() == Variant::Type::String ? args[i].toText() : "";
    };
    if (!underAny(folders, path(0), false))
      return "MakeThumb reads a picture of the home's picture or thumbnail folders";
    if (!underAny(folders, path(1), true))
      return "MakeThumb writes into the home's picture or thumbnail folders, over no link";
  }
  return std::nullopt;
}

}  // namespace sw::web
