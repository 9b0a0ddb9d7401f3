// The system's 8-bit code page (Windows-1252, western): captions are laid out byte by byte in
// it, and the font engine maps each byte back to its Unicode character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sw {

// UTF-8 text in the 8-bit code page. A character the code page lacks, and every byte of a
// malformed sequence, becomes "?" (the usual replacement of a wide-to-8-bit conversion).
std::string toCodePage(std::string_view utf8);

// The Unicode character of a byte; the five bytes the code page leaves unassigned keep their
// own value (they name control characters there).
char32_t fromCodePage(uint8_t byte);

// 8-bit text back in UTF-8 (face names for fontconfig).
std::string fromCodePage(std::string_view bytes);

}  // namespace sw
