// The host's home folder: settings files, captured pictures, scripts, help, logs and the
// device store, each in its own sub-folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sw {

class HostHome {
 public:
  // `root` is made absolute and normalised; nothing is created yet.
  explicit HostHome(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path capture() const { return root_ / "html" / "Capture"; }
  std::filesystem::path scripts() const { return root_ / "scripts"; }
  std::filesystem::path help() const { return root_ / "help"; }
  std::filesystem::path logs() const { return root_ / "logs"; }
  std::filesystem::path data() const { return root_ / "data"; }

  // The folder as the host reports it: no trailing "/" (the root folder gives "").
  std::string appPath() const;

  // Creates the home and every sub-folder that is missing. Raises 75 when one cannot be made.
  void create() const;

  // A file of the folder, named by a bare file name from outside. No value for a name that
  // is no plain entry of that folder: empty, ".", "..", or containing "/" or character 0.
  static std::optional<std::filesystem::path> entryOf(const std::filesystem::path& folder,
                                                      std::string_view name);

 private:
  std::filesystem::path root_;
};

}  // namespace sw
