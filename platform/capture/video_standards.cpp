/*
 * Names each code by a linear search of a small constant table, matching exactly, so a code that
 * combines bits, such as 3, finds no entry and gives an empty string.
 */
#include "platform/capture/video_standards.h"

#include <array>
#include <utility>

namespace sw::capture {
namespace {

template <size_t N>
std::string lookUp(const std::array<std::pair<int32_t, const char*>, N>& table, int32_t code) {
  for (const auto& [value, name] : table) {
    if (value == code) return name;
  }
  return {};
}

// Format codes are single bits, the powers of two from 1 to 256.
constexpr std::array<std::pair<int32_t, const char*>, 9> kVideoFormats{{
    {1, "NTSC_M"},
    {2, "PAL_BGHIDK"},
    {4, "SECAM"},
    {8, "PAL_M"},
    {16, "PAL_N"},
    {32, "NTSC_443"},
    {64, "PAL_NCOMBO"},
    {128, "NTSC_Japan"},
    {256, "PAL_DK"},
}};

constexpr std::array<std::pair<int32_t, const char*>, 8> kTunerFormats{{
    {0, "NONE"},
    {1, "OTHER"},
    {2, "FM"},
    {4, "BG"},
    {8, "MN"},
    {16, "I"},
    {32, "L"},
    {64, "DK"},
}};

constexpr std::array<std::pair<int32_t, const char*>, 6> kVideoSources{{
    {0, "Tuner"},
    {1, "Composite 1"},
    {2, "Composite 2"},
    {3, "Composite 3"},
    {4, "Svideo"},
    {5, "FM"},
}};

}  // namespace

std::string videoFormatName(int32_t code) {
  return lookUp(kVideoFormats, code);
}
std::string tunerFormatName(int32_t code) {
  return lookUp(kTunerFormats, code);
}
std::string videoSourceName(int32_t code) {
  return lookUp(kVideoSources, code);
}

}  // namespace sw::capture
