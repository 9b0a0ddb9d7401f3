// The payloads Snapwatch takes from MQTT, read strictly: anything else is malformed and the
// caller drops the message. Letter case is ignored and blanks around a payload are allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/host/picture_request.h"

namespace sw::mqtt {

// Longest command payload taken; a motion report from a sensor's own JSON fits easily.
inline constexpr size_t kMaxCommandBytes = 4096;
// Most pictures one take-picture command may ask for: as many as any request.
inline constexpr int16_t kMaxPictureCount = kMaxPicturesPerRequest;

// A switch command: "ON" or "OFF" (also "1"/"0", "true"/"false").
std::optional<bool> parseSwitch(std::string_view payload);

// A take-picture command: "PRESS" (Home Assistant's button) takes the configured count (0); a
// number from 0 to kMaxPictureCount, or {"count": N}, takes N. An empty payload is none: it is
// what clears a retained message.
std::optional<int16_t> parsePictureCount(std::string_view payload);

// A motion report: true for motion, false for its end. Plain "ON"/"OFF", "1"/"0",
// "true"/"false", "motion"/"clear", or a sensor's JSON object with a Boolean "occupancy" or
// "motion", or "state" "ON"/"OFF" (what Zigbee2MQTT and Tasmota sensors publish).
std::optional<bool> parseMotion(std::string_view payload);

}  // namespace sw::mqtt
