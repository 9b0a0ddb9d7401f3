// The class-registration file: ProgID -> class identity -> the executable (out-of-process) or
// shared library (in-process) that serves the class. Stored as a profile file whose sections
// are key paths ("Pixmill.Image", "CLSID/{...}/InprocServer32") and whose "@" entry is a key's
// default value. Every change is one atomic replacement of the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sw {

struct RegistryValue {
  std::string key;   // key path, "/" between its parts
  std::string name;  // "@" for the key's default value
  std::string value;
};

struct ClassEntry {
  enum class Kind { LocalServer, InprocServer };
  std::string progId;  // the versioned ProgID the name resolved to
  std::string clsid;
  Kind kind = Kind::LocalServer;
  std::filesystem::path server;  // executable or shared library
};

class ClassRegistry {
 public:
  explicit ClassRegistry(std::filesystem::path file) : file_(std::move(file)) {}

  // $SNAPWATCH_CLASSES when set; else $SNAPWATCH_HOME/config/classes.reg; else
  // ./config/classes.reg.
  static std::filesystem::path defaultPath();
  const std::filesystem::path& path() const { return file_; }

  std::optional<std::string> value(std::string_view key, std::string_view name = "@") const;
  void write(const std::vector<RegistryValue>& values) const;
  // Removes each key with all its subkeys.
  void removeKeys(const std::vector<std::string>& keys) const;

  // Follows a version-independent ProgID through its CurVer, then the class identity to its
  // server. No value when any link is missing.
  std::optional<ClassEntry> resolve(std::string_view progId) const;

  // An out-of-process server: "ProgID" and "ProgID.1"-style entries are the caller's choice;
  // this writes the ProgID key, the class key and its LocalServer32 key.
  void registerLocalServer(std::string_view progId, std::string_view clsid,
                           std::string_view description,
                           const std::filesystem::path& executable) const;
  void unregisterClass(std::string_view progId, std::string_view clsid) const;

 private:
  std::filesystem::path file_;
};

}  // namespace sw
