// The names of the capture control's video format, tuner format and video source codes.
#pragma once

#include <cstdint>
#include <string>

namespace sw::capture {

// "NTSC_M" for 1, "PAL_BGHIDK" for 2, ... one bit per standard; "" for any other code,
// combinations of bits included.
std::string videoFormatName(int32_t code);
// "NONE" for 0, "OTHER" for 1, "FM" for 2, "BG" 4, "MN" 8, "I" 16, "L" 32, "DK" 64; else "".
std::string tunerFormatName(int32_t code);
// "Tuner", "Composite 1", "Composite 2", "Composite 3", "Svideo", "FM" for 0 to 5; else "".
std::string videoSourceName(int32_t code);

}  // namespace sw::capture
