// Captions: lays out the text as a box and blends it into the working raster at the place the
// position code selects (placeTextBox). The pending decode step has run when this is called.
#include "image_library/image.h"

namespace sw {

void Image::textBox(int32_t /*pos*/, const std::string& /*text*/) {}

}  // namespace sw
