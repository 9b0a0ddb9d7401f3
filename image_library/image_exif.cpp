// EXIF data of the open JPEG file, read on demand from stream_ (which is put back where it was).
#include "image_library/image.h"

namespace sw {

void ExifDataDeleter::operator()(CExifData* /*p*/) const {}

std::string Image::getExif(const std::string& /*tag*/) {
  return {};
}

void Image::dumpExif() {}

void Image::clearExif() {
  exif_.reset();
}

}  // namespace sw
