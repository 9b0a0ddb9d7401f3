// ImageUtil: the annotation server's one class. AddOverlay stamps the camera name, the date and
// the time onto a fresh capture in place; MakeThumb makes a captioned thumbnail of a picture.
// The image work goes to an Image object of the image library, called by member name.
//
// Each call works on an Image object of its own, made for it and dropped at its end: a call
// waits on the plug-in (the shared state, the log) and meanwhile the broker serves other calls,
// of this object or of others, so no image may be shared between calls. After each member the
// image library's LastError is read: a failed open, caption or save ends the call with the
// library's message in the error report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/hc_data.h"
#include "common/log.h"
#include "common/member_table.h"

namespace sw {

inline constexpr const char* kImageUtilProgId = "Annotex.ImageUtil";
inline constexpr const char* kImageProgId = "Pixmill.Image";

// What ImageUtil reaches outside its own code. The program wires the broker in main(); tests
// hand in stand-ins. The process ends when its last object has been released (the broker's
// rule), never at the end of one object while others are in use.
struct AnnotationServices {
  // Makes an Image object (the program: "Pixmill.Image" by ProgID). Raises 429 when it cannot.
  std::function<ObjectRef()> createImage;
};

class ImageUtil final : public AutomationObject<ImageUtil> {
 public:
  explicit ImageUtil(AnnotationServices services);
  ~ImageUtil() override;
  ImageUtil(const ImageUtil&) = delete;
  ImageUtil& operator=(const ImageUtil&) = delete;

  // MakeThumb, AddOverlay.
  static const MemberTable<ImageUtil>& members();

  // Width × 10000 + height of the source; 0, with the error report, when no thumbnail was
  // written.
  int32_t MakeThumb(const ObjectRef& ohs, const ObjectRef& ooGB, const std::string& vsSourceFile,
                    const std::string& vsDestThumb, int16_t vnWidth, int16_t vnHeight,
                    int16_t vnQuality, int16_t vnFontSize);
  // Empty. A failure is reported in the log and then raised to the caller: 440 with the image
  // library's message for a file that cannot be opened, captioned or saved, the error itself
  // for any other.
  Variant AddOverlay(const ObjectRef& ohs, const ObjectRef& ooGB,
                     const std::string& vsLastCaptureFileName, Date vdtNow);

  // The settings file the thumbnail positions are read from.
  const std::string& settingsFile() const { return iniFile_; }

 private:
  // Drops the objects of the last call and holds those of this one.
  void holdObjects(const ObjectRef& ohs, const ObjectRef& ooGB);

  AnnotationServices services_;
  ObjectRef host_;
  SharedState gb_;
  std::string iniFile_;
};

}  // namespace sw
