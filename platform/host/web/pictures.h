// The cameras' pictures as the web interface shows them: each camera's capture folder and
// capture name from the plug-in's settings file, its picture files newest first, and where the
// host keeps their thumbnails.
//
//   PictureLibrary library(home);
//   for (const auto& camera : library.cameras(host.devices())) ...
//   auto page = library.page(camera, 0, 24);         // newest first
//   auto thumb = library.thumbnailPath(camera, name); // made through the plug-in's MakeThumb
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/device_store.h"

namespace sw::web {

struct PictureCamera {
  std::string camera;            // "Outside Porch Cam", as the plug-in names it
  std::filesystem::path folder;  // its capture folder
  std::string captureName;       // the first part of its pictures' names ("Porch")
  bool operator==(const PictureCamera&) const = default;
};

struct PictureFile {
  std::string name;   // "Porch_2026-01-02_12-00-00a.jpg"
  std::string taken;  // "2026-01-02 12:00:00", from the name
  uint64_t bytes = 0;
};

struct PicturePage {
  size_t total = 0;  // pictures of the camera
  std::vector<PictureFile> pictures;
};

// True when `file` is named as a picture of `captureName`: the name, "_", a capture time
// "yyyy-mm-dd_hh-nn-ss", "~NN" for a set that started in the second of an earlier one, an
// optional image letter ("a" to "z", then "z00028" and on), ".jpg".
bool isPictureName(std::string_view captureName, std::string_view file);

class PictureLibrary {
 public:
  // `home`: the host's home folder, whose config/hspi_Snapwatch.ini names the capture folders
  // and whose data/thumbs/ keeps the thumbnails.
  explicit PictureLibrary(std::filesystem::path home);

  // The host devices of the plug-in's camera type, with their capture folder and name; a camera
  // without settings of its own uses the plug-in's defaults.
  std::vector<PictureCamera> cameras(const std::vector<DeviceRecord>& devices) const;
  std::optional<PictureCamera> camera(const std::vector<DeviceRecord>& devices,
                                      std::string_view name) const;

  // Picture names of `camera`, newest first. The listing is read again only when the folder
  // has changed since.
  const std::vector<std::string>& names(const PictureCamera& camera);
  PicturePage page(const PictureCamera& camera, size_t page, size_t size);

  // The picture file itself, checked against its folder; no value for any other name.
  std::optional<std::filesystem::path> picture(const PictureCamera& camera,
                                               std::string_view name) const;
  // Where the thumbnail of a picture is kept (it may not be made yet).
  std::filesystem::path thumbnailPath(const PictureCamera& camera, std::string_view name) const;
  std::filesystem::path thumbnailFolder(const PictureCamera& camera) const;
  // The home's folder of thumbnails (data/thumbs).
  std::filesystem::path thumbnailRoot() const;
  // The thumbnail file of a picture, checked against the thumbnail folder as pictures are
  // against theirs; no value when it is not made (or a link or other file is in its place).
  std::optional<std::filesystem::path> thumbnail(const PictureCamera& camera,
                                                 std::string_view name) const;

 private:
  struct Listing {
    bool read = false;
    std::filesystem::file_time_type changed;
    std::vector<std::string> names;
  };
  void pruneThumbnails(const PictureCamera& camera, const std::vector<std::string>& names) const;

  std::filesystem::path home_;
  std::map<std::string, Listing> listings_;  // by folder and capture name
};

}  // namespace sw::web
