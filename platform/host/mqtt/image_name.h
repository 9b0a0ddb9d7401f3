// The names the capture server gives its pictures: capture name, "_", the capture time as
// "yyyy-mm-dd_hh-nn-ss" (local time), the image letter ("" for the first image of a set,
// "a", "b", ...) and ".jpg".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/automation_date.h"

namespace sw::mqtt {

// True when `fileName` (no folder) is a picture of the capture name `captureName`.
bool isImageOf(std::string_view fileName, std::string_view captureName);

// The capture time in a picture's name; none for a name without one.
std::optional<DateFields> captureTimeOf(std::string_view fileName);

// A local time as ISO 8601 with the offset it had then ("2026-07-01T14:05:09+02:00"), the
// form Home Assistant's timestamp sensors read.
std::string isoLocalTime(const DateFields& time);

}  // namespace sw::mqtt
