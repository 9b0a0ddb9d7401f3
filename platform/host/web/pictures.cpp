/*
 * Finds, for each host device of the camera type named in the plug-in's settings file, its capture
 * folder and capture name, then lists that folder's picture files by a strict name pattern, newest
 * first. PictureLibrary::names keeps one listing per folder and capture name in listings_, keyed
 * on the folder's modification time, and page slices that listing, so pages read one after another
 * share a single directory read. When a fresh listing differs from the kept one, the camera's
 * thumbnails under data/thumbs whose picture is gone are removed. picture and thumbnail accept
 * only names that pass isPictureName and resolve them with fileUnderRoot against their root.
 */
#include "platform/host/web/pictures.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "common/profile_file.h"
#include "platform/host/web/file_under_root.h"

namespace sw::web {
namespace {

// A new ProfileFile of it is opened on every cameras call. Its CameraSettings fields are indexed
// from zero, so indexes 6 and 7 are the 7th and 8th fields, and an entry with any count other than
// 13 leaves the defaults in place.
constexpr const char* kSettingsFile = "hspi_Snapwatch.ini";
// The plug-in's own defaults for a camera without settings.
constexpr const char* kDefaultCaptureName = "Frame";
// The fields of a "CameraSettings" entry, separated by "~": the capture folder is the 7th and
// the capture name the 8th of 13.
constexpr size_t kCameraFields = 13, kFolderField = 6, kNameField = 7;

// Splits at every "~" and keeps empty fields, so "a~~b" gives three parts and an empty text gives
// one empty part. The last part runs to the end because substr clamps the length npos - start.
std::vector<std::string> splitTilde(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('~', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The cast to unsigned char keeps std::isdigit defined for bytes above 127. An empty view counts
// as digits, but isStamp passes only fixed two- and four-character slices of a text already known
// to be at least 19 long.
bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "yyyy-mm-dd_hh-nn-ss" at the start of `stamp`.
bool isStamp(std::string_view s) {
  // Checks the form position by position. For "2026-01-02_12-00-00" the dashes are at 4, 7, 13 and
  // 16 and the underscore is at 10. Values are not range-checked, so a month of 13 passes.
  return s.size() >= 19 && digits(s.substr(0, 4)) && s[4] == '-' && digits(s.substr(5, 2)) &&
         s[7] == '-' && digits(s.substr(8, 2)) && s[10] == '_' && digits(s.substr(11, 2)) &&
         s[13] == '-' && digits(s.substr(14, 2)) && s[16] == '-' && digits(s.substr(17, 2));
}

// A short, stable name for a folder: thumbnails of cameras in different folders never meet.
std::string folderKey(const std::filesystem::path& folder, std::string_view captureName) {
  // Hashes the folder and the capture name joined by a newline, so two cameras that share a folder
  // but use different capture names get different keys.
  uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
  for (char c : folder.string() + "\n" + std::string(captureName)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static const char* kHex = "0123456789abcdef";
  std::string key;
  // Writes the 64-bit hash as 16 hex digits, highest nibble first, as i steps 60, 56, ... 0.
  for (int i = 60; i >= 0; i -= 4)
    key += kHex[(hash >> i) & 15];
  return key;
}

}  // namespace

// The shortest name is the capture name, "_", the 19-character stamp and ".jpg"; for "Porch" that
// is 5 + 1 + 19 + 4 = 29 characters.
bool isPictureName(std::string_view captureName, std::string_view file) {
  if (file.size() < captureName.size() + 1 + 19 + 4) return false;
  if (file.substr(0, captureName.size()) != captureName || file[captureName.size()] != '_')
    return false;
  std::string_view rest = file.substr(captureName.size() + 1);
  if (!isStamp(rest)) return false;
  rest.remove_prefix(19);
  if (rest.size() < 4 || rest.substr(rest.size() - 4) != ".jpg") return false;
  rest.remove_suffix(4);
  const auto digits = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // A set that started in a second an earlier set had used: "~01", "~02" ...
  if (!rest.empty() && rest.front() == '~') {
    // end starts just past the "~" and must reach at least 3, so "~" and "~1" are refused while
    // "~01" and "~123" pass.
    size_t end = 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9')
      ++end;
    if (end < 3) return false;
    rest.remove_prefix(end);
  }
  // The image's letter in its set: none, "a" to "z", then "z" and the image's number ("z00028").
  if (rest.size() > 1 && rest.front() == 'z' && digits(rest.substr(1))) return true;
  // Whatever follows the stamp and set must be lowercase letters only. An empty rest (no image
  // letter) passes because all_of is true on empty, and a lone "z" also ends up here. "a00028"
  // fails both this test and the "z" test above.
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

PictureLibrary::PictureLibrary(std::filesystem::path home) : home_(std::move(home)) {}

// Returns an empty list when the settings name no camera type. A camera's settings key is its full
// name, and its folder falls back to html/Capture under the home when the entry is missing, has
// the wrong field count, or has an empty folder field.
std::vector<PictureCamera> PictureLibrary::cameras(const std::vector<DeviceRecord>& devices) const {
  ProfileFile settings(home_ / "config" / kSettingsFile);
  const std::string cameraType = settings.read("Settings", "CameraDeviceType", "");
  std::vector<PictureCamera> out;
  if (cameraType.empty()) return out;
  for (const auto& d : devices) {
    if (d.devTypeString != cameraType) continue;
    PictureCamera camera{d.fullName(), home_ / "html" / "Capture", kDefaultCaptureName};
    const auto fields = splitTilde(settings.read("CameraSettings", camera.camera, ""));
    if (fields.size() == kCameraFields) {
      if (!fields[kFolderField].empty()) camera.folder = fields[kFolderField];
      // The capture name is taken even when its field is empty, unlike the folder.
      camera.captureName = fields[kNameField];
    }
    out.push_back(std::move(camera));
  }
  return out;
}

std::optional<PictureCamera> PictureLibrary::camera(const std::vector<DeviceRecord>& devices,
                                                    std::string_view name) const {
  // Builds the whole list again and returns a copy of the first camera whose full name matches
  // exactly, so a device of another type never matches.
  for (auto& c : cameras(devices))
    if (c.camera == name) return c;
  return std::nullopt;
}

// The key joins the folder and capture name, so one folder shared by two capture names gets two
// separate listings.
const std::vector<std::string>& PictureLibrary::names(const PictureCamera& camera) {
  const std::string key = camera.folder.string() + "\n" + camera.captureName;
  std::error_code ec;
  const auto changed = std::filesystem::last_write_time(camera.folder, ec);
  auto& listing = listings_[key];
  // A folder that cannot be stat'ed clears its listing, including the read flag, and gives an
  // empty list; the next successful call reads the folder again.
  if (ec) {
    listing = {};
    return listing.names;
  }
  // A folder's time changes with every file made, renamed or removed in it, but in steps of the
  // kernel's coarse clock: a folder changed in the last moment is read again each time.
  const bool recent =
      std::filesystem::file_time_type::clock::now() - changed < std::chrono::milliseconds(100);
  // The kept names are reused only when they were read before, the folder time is unchanged, and
  // that change is at least 100 ms old.
  if (listing.read && listing.changed == changed && !recent) return listing.names;
  std::vector<std::string> names;
  // A folder that cannot be opened yields an empty listing rather than an error.
  if (DIR* dir = ::opendir(camera.folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (isPictureName(camera.captureName, name)) names.emplace_back(name);
    }
    ::closedir(dir);
  }
  // The names sort in the order the pictures were taken.
  std::sort(names.begin(), names.end(), std::greater<>());
  // Descending order puts newest first because the stamp fields are fixed-width and most
  // significant first. Within one second, "~01" ('~') sorts before "a" and "a" before the bare
  // ".jpg" ('.'). Pruning runs only when the names differ from the kept listing, which includes
  // the first read.
  if (names != listing.names) pruneThumbnails(camera, names);
  // The folder time stored here was read before the directory was listed, so a file added during
  // the read changes the time again and forces another read on the next call.
  listing = {true, changed, std::move(names)};
  return listing.names;
}

// page counts from zero. first and last are clamped to the listing, so a page past the end has no
// pictures but still reports the total. With 4 names and size 3, page 1 holds only index 3 and
// page 7 is empty.
PicturePage PictureLibrary::page(const PictureCamera& camera, size_t page, size_t size) {
  const auto& all = names(camera);
  PicturePage out;
  out.total = all.size();
  const size_t first = std::min(all.size(), page * size);
  const size_t last = std::min(all.size(), first + size);
  for (size_t i = first; i < last; ++i) {
    PictureFile f;
    f.name = all[i];
    // Every listed name passed isPictureName, so the 19-character stamp after "Name_" is present.
    // "2026-01-02_12-00-00" becomes "2026-01-02 12:00:00".
    const std::string_view stamp =
        std::string_view(f.name).substr(camera.captureName.size() + 1, 19);
    f.taken = std::string(stamp.substr(0, 10)) + " " + std::string(stamp.substr(11, 2)) + ":" +
              std::string(stamp.substr(14, 2)) + ":" + std::string(stamp.substr(17, 2));
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(camera.folder / f.name, ec);
    // A file removed since the listing, or unreadable, shows as 0 bytes instead of failing the
    // page.
    f.bytes = ec ? 0 : bytes;
    out.pictures.push_back(std::move(f));
  }
  return out;
}

std::optional<std::filesystem::path> PictureLibrary::picture(const PictureCamera& camera,
                                                             std::string_view name) const {
  if (!isPictureName(camera.captureName, name)) return std::nullopt;
  return fileUnderRoot(camera.folder, name);
}

std::filesystem::path PictureLibrary::thumbnailRoot() const {
  return home_ / "data" / "thumbs";
}

std::filesystem::path PictureLibrary::thumbnailFolder(const PictureCamera& camera) const {
  return thumbnailRoot() / folderKey(camera.folder, camera.captureName);
}

std::optional<std::filesystem::path> PictureLibrary::thumbnail(const PictureCamera& camera,
                                                               std::string_view name) const {
  if (!isPictureName(camera.captureName, name)) return std::nullopt;
  // Joins the key and picture name with "/" so that fileUnderRoot checks the result against
  // data/thumbs itself.
  return fileUnderRoot(thumbnailRoot(),
                       folderKey(camera.folder, camera.captureName) + "/" + std::string(name));
}

std::filesystem::path PictureLibrary::thumbnailPath(const PictureCamera& camera,
                                                    std::string_view name) const {
  // Unlike thumbnail, builds the path without checking the name or whether the file exists.
  return thumbnailFolder(camera) / std::string(name);
}

void PictureLibrary::pruneThumbnails(const PictureCamera& camera,
                                     const std::vector<std::string>& names) const {
  // Thumbnails of pictures that retention has removed go too.
  const std::set<std::string_view> kept(names.begin(), names.end());
  // kept holds views into names, which stays alive for the whole call.
  std::error_code ec;
  std::vector<std::filesystem::path> gone;
  // A missing thumbnail folder sets ec, the loop ends at once, and nothing is removed.
  for (std::filesystem::directory_iterator it(thumbnailFolder(camera), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!kept.count(it->path().filename().string())) gone.push_back(it->path());
  }
  // Paths are gathered first and removed afterwards, so the folder is not changed while it is
  // being iterated. A failed remove is ignored and left for a later pruning.
  for (const auto& path : gone)
    std::filesystem::remove(path, ec);
}

}  // namespace sw::web
