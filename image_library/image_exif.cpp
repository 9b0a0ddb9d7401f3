// EXIF data of the open JPEG file, read on demand from stream_ (which is put back where it was).
#include "image_library/exif_data.h"
#include "image_library/image.h"
#include "image_library/image_exception.h"

namespace sw {
namespace {

class PageOutput final : public ExifPageOutput {
 public:
  explicit PageOutput(PageContext& page) : page_(page) {}
  void Write(std::string_view text) override { page_.Write(std::string(text)); }

 private:
  PageContext& page_;
};

// Loads once per opened image; BMP and GIF images have no stream and so no tags.
CExifData& loadedExif(std::unique_ptr<CExifData, ExifDataDeleter>& exif, FILE* stream) {
  if (!exif) exif.reset(new CExifData);
  try {
    exif->Load(stream);
  } catch (const ExifError& e) {
    throw CImageException(e.what());
  }
  return *exif;
}

}  // namespace

void ExifDataDeleter::operator()(CExifData* p) const {
  delete p;
}

std::string Image::getExif(const std::string& tag) {
  return loadedExif(exif_, stream_).Text(tag);
}

void Image::dumpExif() {
  CExifData& exif = loadedExif(exif_, stream_);
  if (!page_) return;
  PageOutput page(*page_);
  exif.Dump(&page);
}

void Image::clearExif() {
  if (exif_) exif_->Clear();
}

}  // namespace sw
