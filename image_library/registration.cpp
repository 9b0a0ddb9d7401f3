// The library's self-registration and class-factory entry points.
#include <dlfcn.h>

#include <filesystem>

#include "common/class_registry.h"
#include "image_library/image.h"
#include "platform/broker/inproc_server.h"

namespace sw {
namespace {

// The same description is stored as the default value of both ProgID keys and of the class key.
constexpr const char* kDescription = "Image Class";
constexpr const char* kProgId = "Pixmill.Image.1";
constexpr const char* kVersionIndependentProgId = "Pixmill.Image";

std::string classKey() {
  return std::string("CLSID/") + Image::kClassId;
}

// The path of this shared library as the loader found it.
std::string ownPath() {
  Dl_info info{};
  // dladdr is given the address of DllRegisterServer so that it resolves the shared object holding
  // this code, not the program that loaded it; any failure yields an empty path, which
  // DllRegisterServer reports as a failure.
  if (!dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname) return {};
  // Made absolute and normalised so that the stored server path does not depend on the working
  // directory at registration time.
  return std::filesystem::absolute(info.dli_fname).lexically_normal().string();
}

}  // namespace

std::vector<RegistryValue> registrationValues(const std::string& libraryPath) {
  const std::string key = classKey();
  return {
      {kProgId, "@", kDescription},
      {kProgId, "CLSID", Image::kClassId},
      {kVersionIndependentProgId, "@", kDescription},
      {kVersionIndependentProgId, "CLSID", Image::kClassId},
      {kVersionIndependentProgId, "CurVer", kProgId},
      {key, "@", kDescription},
      {key, "ProgID", kProgId},
      {key, "VersionIndependentProgID", kVersionIndependentProgId},
      {key + "/Programmable", "@", ""},
      {key + "/InprocServer32", "@", libraryPath},
      {key + "/InprocServer32", "ThreadingModel", "Apartment"},
      {key + "/TypeLib", "@", Image::kTypeLibId},
  };
}

}  // namespace sw

extern "C" {

int DllRegisterServer() {
  try {
    const std::string path = sw::ownPath();
    if (path.empty()) return kInprocFailed;
    // Any exception from writing the registry is caught below and becomes kInprocFailed.
    sw::ClassRegistry(sw::ClassRegistry::defaultPath()).write(sw::registrationValues(path));
    return kInprocOk;
  } catch (...) {
    return kInprocFailed;
  }
}

int DllUnregisterServer() {
  try {
    sw::ClassRegistry(sw::ClassRegistry::defaultPath())
        .removeKeys({sw::kProgId, sw::kVersionIndependentProgId, sw::classKey()});
    return kInprocOk;
  } catch (...) {
    return kInprocFailed;
  }
}

int DllGetClassObject(const char* clsid, sw::ObjectRef* object, std::string* reason) {
  // The output is cleared first, so every failure path leaves the caller with an empty reference.
  if (object) object->reset();
  // Class ids are compared case-insensitively.
  if (!clsid || !object || !sw::equalsIgnoreCase(clsid, sw::Image::kClassId)) {
    if (reason) *reason = "class not served by this library";
    return kInprocClassNotAvailable;
  }
  try {
    *object = std::make_shared<sw::Image>();
    return kInprocOk;
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
    return kInprocFailed;
  }
}

int DllCanUnloadNow() {
  // Unloading is allowed only while no Image object is alive.
  return sw::Image::liveObjects() == 0 ? kInprocOk : kInprocFalse;
}

}  // extern "C"
