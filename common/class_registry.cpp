/*
 * Reads and changes the class-registration file through ProfileFile: each lookup loads the whole
 * document, and each change runs inside a single update call. resolve follows a ProgID through its
 * optional CurVer entry to a CLSID, then to a server path, and prefers LocalServer32 over
 * InprocServer32. registerLocalServer and unregisterClass are thin wrappers over write and
 * removeKeys.
 */
#include "common/class_registry.h"

#include <cstdlib>

#include "common/profile_file.h"
#include "common/variant.h"

namespace sw {

std::filesystem::path ClassRegistry::defaultPath() {
  // An empty variable counts as unset, so SNAPWATCH_CLASSES set to nothing falls back to the
  // home-based path.
  if (const char* file = std::getenv("SNAPWATCH_CLASSES"); file && *file) return file;
  std::filesystem::path home = ".";
  if (const char* h = std::getenv("SNAPWATCH_HOME"); h && *h) home = h;
  return home / "config" / "classes.reg";
}

std::optional<std::string> ClassRegistry::value(std::string_view key, std::string_view name) const {
  return ProfileFile(file_).load().value(key, name);
}

void ClassRegistry::write(const std::vector<RegistryValue>& values) const {
  // A bare file name has an empty parent path, so create_directories is given "." instead.
  std::filesystem::create_directories(file_.parent_path().empty() ? "." : file_.parent_path());
  ProfileFile(file_).update([&](ProfileDocument& doc) {
    for (const auto& v : values) doc.set(v.key, v.name, v.value);
  });
}

void ClassRegistry::removeKeys(const std::vector<std::string>& keys) const {
  if (!std::filesystem::exists(file_)) return;
  ProfileFile(file_).update([&](ProfileDocument& doc) {
    for (const auto& section : doc.sections()) {
      for (const auto& key : keys) {
        // A section is a subkey only when the key is followed by "/". Removing "CLSID/{P1}"
        // therefore takes "CLSID/{P1}/InprocServer32" but not "CLSID/{P10}"; the prefix comparison
        // ignores letter case, as the whole-key comparison does.
        bool sub = section.size() > key.size() && section[key.size()] == '/' &&
                   equalsIgnoreCase(std::string_view(section).substr(0, key.size()), key);
        if (equalsIgnoreCase(section, key) || sub) {
          doc.removeSection(section);
          break;
        }
      }
    }
  });
}

std::optional<ClassEntry> ClassRegistry::resolve(std::string_view progId) const {
  ProfileDocument doc = ProfileFile(file_).load();
  ClassEntry entry;
  entry.progId = std::string(progId);
  // With CurVer "Pixmill.Image.1" under "Pixmill.Image", the lookup goes on from the versioned
  // ProgID, and the returned entry carries that name.
  if (auto cur = doc.value(progId, "CurVer"); cur && !cur->empty()) entry.progId = *cur;
  auto clsid = doc.value(entry.progId, "CLSID");
  // When the versioned ProgID has no CLSID, the one under the name asked for is used.
  if (!clsid) clsid = doc.value(progId, "CLSID");
  if (!clsid || clsid->empty()) return std::nullopt;
  entry.clsid = *clsid;
  const std::string classKey = "CLSID/" + *clsid;
  if (auto local = doc.value(classKey + "/LocalServer32", "@"); local && !local->empty()) {
    entry.kind = ClassEntry::Kind::LocalServer;
    entry.server = *local;
    return entry;
  }
  if (auto inproc = doc.value(classKey + "/InprocServer32", "@"); inproc && !inproc->empty()) {
    entry.kind = ClassEntry::Kind::InprocServer;
    entry.server = *inproc;
    return entry;
  }
  return std::nullopt;
}

void ClassRegistry::registerLocalServer(std::string_view progId, std::string_view clsid,
                                        std::string_view description,
                                        const std::filesystem::path& executable) const {
  const std::string classKey = "CLSID/" + std::string(clsid);
  write({
      {std::string(progId), "@", std::string(description)},
      {std::string(progId), "CLSID", std::string(clsid)},
      {classKey, "@", std::string(description)},
      {classKey, "ProgID", std::string(progId)},
      {classKey + "/LocalServer32", "@", std::filesystem::absolute(executable).string()},
  });
}

void ClassRegistry::unregisterClass(std::string_view progId, std::string_view clsid) const {
  removeKeys({std::string(progId), "CLSID/" + std::string(clsid)});
}

}  // namespace sw
