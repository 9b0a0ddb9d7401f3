// libjpeg's errors for the capture devices' encoder and decoder: a fatal error jumps back to the
// caller's setjmp with its message kept; warnings are counted by libjpeg and not printed.
#pragma once

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace sw::capture {

struct JpegErrors {
  jpeg_error_mgr pub;  // first: libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];

  // What to give a compress or decompress struct as its `err`.
  jpeg_error_mgr* install() {
    jpeg_error_mgr* manager = jpeg_std_error(&pub);
    pub.error_exit = onFatal;
    pub.output_message = [](j_common_ptr) {};
    message[0] = '\0';
    return manager;
  }

  static void onFatal(j_common_ptr cinfo) {
    auto* self = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, self->message);
    std::longjmp(self->jump, 1);
  }
};

}  // namespace sw::capture
