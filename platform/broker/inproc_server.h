// The C entry points of an in-process server: a shared library that serves automation classes
// inside its client's process. The broker finds the library through the class-registration file
// (the class's "InprocServer32" entry), loads it with dlopen and asks it for an object through
// DllGetClassObject. A library exports all four functions with exactly these signatures.
//
// The object crosses the boundary as a std::shared_ptr written through an out parameter, so
// the library and its client must be built with the same compiler and C++ standard library
// (they are: one source tree, one build). None of these functions lets an exception escape:
// failures are reported by the return code, and DllGetClassObject may write a reason for the log.
#pragma once

#include "common/variant.h"

// Return codes, with the values of their familiar namesakes.
enum SnapwatchInprocResult : int {
  kInprocOk = 0,                  // S_OK
  kInprocFalse = 1,               // S_FALSE: DllCanUnloadNow's "objects are still alive"
  kInprocClassNotAvailable = -1,  // CLASS_E_CLASSNOTAVAILABLE: the library does not serve it
  kInprocFailed = -2,             // E_FAIL: the class exists but its object could not be made
};

extern "C" {

// Makes a new object of the class `clsid` (the class identity as registered, "{...}") and
// stores the only reference to it in *object. On failure returns a negative code, leaves
// *object null and, when `reason` is not null, may store a short English reason in *reason.
int DllGetClassObject(const char* clsid, sw::ObjectRef* object, std::string* reason);

// Writes (or removes) the library's entries in the class-registration file at
// sw::ClassRegistry::defaultPath(); the library names itself by its own path (dladdr).
int DllRegisterServer();
int DllUnregisterServer();

// kInprocOk when no object of the library is alive any more and it may be unloaded,
// kInprocFalse otherwise.
int DllCanUnloadNow();

}  // extern "C"

namespace sw::broker {
// Function-pointer types for dlsym.
using DllGetClassObjectFn = int (*)(const char*, sw::ObjectRef*, std::string*);
using DllRegisterServerFn = int (*)();
using DllUnregisterServerFn = int (*)();
using DllCanUnloadNowFn = int (*)();
}  // namespace sw::broker
