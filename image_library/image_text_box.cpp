// Captions: lays out the text as a box and blends it into the working raster at the place the
// position code selects. The pending decode step has run when this is called.
#include <stdexcept>

#include "image_library/code_page.h"
#include "image_library/font_engine.h"
#include "image_library/image.h"
#include "image_library/image_exception.h"
#include "image_library/text_box.h"

namespace sw {

void Image::textBox(int32_t pos, const std::string& text) {
  if (!working_) throw CImageException("Image not open");
  try {
    // The engine starts with the first caption of the process and stays for the next ones.
    CTextBox box(processFontEngine());
    box.setText(toCodePage(text));
    box.setColors(textColor_, boxColor_);
    const BoxSize size = box.measure(textMargin_);
    const CRaster& raster = *working_;
    const BoxPlace place =
        textBoxPlace(pos, raster.width(), raster.height(), size.width, size.height, boxMargin_);
    box.render(BlendTarget{raster.rows(), raster.width(), raster.height(), raster.channels()},
               place.x, place.y);
  } catch (const std::runtime_error&) {
    // FreeType or fontconfig could not start, or no font file could be used.
    throw CImageException("Could not create DC");
  }
}

}  // namespace sw
