// ImageUtil: the annotation server's one class. AddOverlay stamps the camera name, the date and
// the time onto a fresh capture in place; MakeThumb makes a captioned thumbnail of an image.
// All image work goes to one Image object of the image library, called by member name.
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

// What ImageUtil reaches outside its own code. The program wires the broker and the end of the
// process in main(); tests hand in stand-ins.
struct AnnotationServices {
  // Makes the Image object (the program: "Pixmill.Image" by ProgID). Raises 429 when it cannot.
  std::function<ObjectRef()> createImage;
  // Ends the server process at once (the program exits; a test records it).
  std::function<void()> endProcess;
};

class ImageUtil final : public AutomationObject<ImageUtil> {
 public:
  explicit ImageUtil(AnnotationServices services);
  ~ImageUtil() override;
  ImageUtil(const ImageUtil&) = delete;
  ImageUtil& operator=(const ImageUtil&) = delete;

  // MakeThumb, AddOverlay.
  static const MemberTable<ImageUtil>& members();

  // Width × 10000 + height of the source, 0 on failure.
  int32_t MakeThumb(const ObjectRef& ohs, const ObjectRef& ooGB, const std::string& vsSourceFile,
                    const std::string& vsDestThumb, int16_t vnWidth, int16_t vnHeight,
                    int16_t vnQuality, int16_t vnFontSize);
  // Always Empty.
  Variant AddOverlay(const ObjectRef& ohs, const ObjectRef& ooGB,
                     const std::string& vsLastCaptureFileName, Date vdtNow);

  // The settings file the thumbnail positions are read from, and the Image object once made.
  const std::string& settingsFile() const { return iniFile_; }
  const ObjectRef& image() const { return image_; }

 private:
  // Drops the objects of the last call and holds those of this one.
  void holdObjects(const ObjectRef& ohs, const ObjectRef& ooGB);
  void dropObjects();
  void createImageOnFirstUse();
  Variant img(std::string_view member, Args args = {});
  void setColoursAndMargin();

  AnnotationServices services_;
  Log log_ = Log::forAnnotationServer();
  ObjectRef host_;
  SharedState gb_;
  std::string iniFile_;
  ObjectRef image_;
};

}  // namespace sw
