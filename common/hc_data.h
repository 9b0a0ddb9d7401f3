// hcData: the state the plug-in, the capture server and the annotation server share. One
// instance exists, in the plug-in; the servers reach it by property name through the broker.
// A plain property bag: each property stores and returns one value of its declared type.
#pragma once

#include <cstdint>
#include <string>

#include "common/member_table.h"

namespace sw {

// The properties in interface order: X(name, C++ type).
// Integer is 16-bit, Long 32-bit, Boolean bool (True is -1 as a number), Date an automation date.
#define SW_HCDATA_PROPERTIES(X)                  \
  X(gnMsgLevel, int32_t)                         \
  X(gbSizeForm, bool)                            \
  X(gbOverRideNbrImages, bool)                   \
  X(gbCameraProvided, bool)                      \
  X(gbQuickSnap, bool)                           \
  X(gsCaptureFileName, std::string)              \
  X(gsCaptureDirectory, std::string)             \
  X(gnNumberOfImagesToTake, int16_t)             \
  X(gnCurrentNumberOfImagesToTake, int16_t)      \
  X(gnNumberOfImagesToKeep, int16_t)             \
  X(gnMsBetweenImages, int16_t)                  \
  X(gnJPGQuality, int16_t)                       \
  X(gnNameLoc, int16_t)                          \
  X(gnDateLoc, int16_t)                          \
  X(gnTimeLoc, int16_t)                          \
  X(gsTextColor, std::string)                    \
  X(gsBGColor, std::string)                      \
  X(gnTextOpacity, int16_t)                      \
  X(gnBGOpacity, int16_t)                        \
  X(gnVideoSource, int16_t)                      \
  X(gnVideoFormat, int16_t)                      \
  X(gnTunerFormat, int16_t)                      \
  X(gnChannel, int16_t)                          \
  X(glFineTune, int32_t)                         \
  X(gnBrightness, int16_t)                       \
  X(gnContrast, int16_t)                         \
  X(gnHue, int16_t)                              \
  X(gnSaturation, int16_t)                       \
  X(gnDelay, int16_t)                            \
  X(gnWidth, int32_t)                            \
  X(gnHeight, int32_t)                           \
  X(gnStatus, int16_t)                           \
  X(gdtLastStatus, Date)                         \
  X(gsCameraName, std::string)                   \
  X(gsPreCaptureName, std::string)               \
  X(gsPostCaptureName, std::string)              \
  X(gsPreCaptureType, std::string)               \
  X(gsPostCaptureType, std::string)              \
  X(gnCapUtilCount, int16_t)                     \
  X(gnCapUtilResetCount, int16_t)                \
  X(gsIniFile, std::string)                      \
  X(gnPluginInActivityCount, int16_t)            \
  X(gnImageUtilCount, int16_t)                   \
  X(gnImageUtilResetCount, int16_t)              \
  X(gnCaptureRetryCount, int16_t)                \
  X(gbCapPreviewLoaded, bool)                    \
  X(gbUseHauppauge, bool)                        \
  X(gnMode, int16_t)                             \
  X(gnDelayAfterConnect, int16_t)                \
  X(gbNewCameraSelected, bool)                   \
  X(gnFontSize, int16_t)

class hcData final : public AutomationObject<hcData> {
 public:
  static const MemberTable<hcData>& members();

#define SW_HCDATA_FIELD(name, type) type name{};
  SW_HCDATA_PROPERTIES(SW_HCDATA_FIELD)
#undef SW_HCDATA_FIELD
};

// Typed access to the one hcData instance through its reference, wherever it lives: every
// read and write is one property call by name, so a value written in one process is the value
// read next in any other. Nothing is cached.
class SharedState {
 public:
  SharedState() = default;
  explicit SharedState(ObjectRef object) : object_(std::move(object)) {}
  const ObjectRef& object() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

#define SW_HCDATA_ACCESS(name, type)                                                      \
  type name() const { return fromVariant<type>(getProperty(object_, #name)); }            \
  void name(const type& value) const { putProperty(object_, #name, Variant(value)); }
  SW_HCDATA_PROPERTIES(SW_HCDATA_ACCESS)
#undef SW_HCDATA_ACCESS

 private:
  ObjectRef object_;
};

}  // namespace sw
