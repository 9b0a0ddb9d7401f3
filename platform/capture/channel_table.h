// Broadcast and cable channel plans: the picture-carrier frequency of a channel number, for the
// tuner input of a capture card. The plan is a setting ([V4L2] ChannelTable in
// config/cameras.ini):
//
//   us-bcast     North American broadcast: 2-6 VHF low, 7-13 VHF high, 14-69 UHF
//   us-cable     North American cable (EIA-542 standard plan): 1-125 (the default, as a
//                WinTV card set up in North America)
//   europe-west  Western European broadcast (CCIR, PAL B/G): E2-E12 VHF, 21-69 UHF
//   japan-bcast  Japanese broadcast: 1-12 VHF, 13-62 UHF
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sw::capture {

inline constexpr const char* kDefaultChannelTable = "us-cable";

// Whether `table` names one of the plans above (without regard to case).
bool knownChannelTable(std::string_view table);
// The picture carrier of `channel` in kHz; none for a channel the plan does not have.
std::optional<int64_t> channelFrequencyKHz(std::string_view table, int32_t channel);

}  // namespace sw::capture
