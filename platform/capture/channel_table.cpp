/*
 * Holds four fixed channel plans, each a list of up to eight bands, found by case-blind name. A
 * channel's carrier is its band's first carrier plus whole steps from the band's first channel.
 */
#include "platform/capture/channel_table.h"

#include <array>

#include "common/variant.h"

namespace sw::capture {
namespace {

// A run of channels [first, last] whose carriers lie `stepKHz` apart from `firstKHz`.
struct Band {
  int32_t first, last;
  int64_t firstKHz, stepKHz;
};

struct Plan {
  std::string_view name;
  std::array<Band, 8> bands;  // unused entries have first > last
};

// With first 1 and last 0 the band holds no channel, so an unused slot never matches.
constexpr Band kNone{1, 0, 0, 0};

constexpr std::array<Plan, 4> kPlans{{
    {"us-bcast",
     {{{2, 4, 55250, 6000}, {5, 6, 77250, 6000}, {7, 13, 175250, 6000}, {14, 69, 471250, 6000},
       kNone, kNone, kNone, kNone}}},
    {"us-cable",
     {{{1, 1, 73250, 0},
       {2, 4, 55250, 6000},
       {5, 6, 77250, 6000},
       {7, 13, 175250, 6000},
       {14, 22, 121250, 6000},    // A to I
       {23, 94, 217250, 6000},    // J to W, then AA onwards
       {95, 99, 91250, 6000},
       {100, 125, 649250, 6000}}}},
    {"europe-west",
     {{{2, 4, 48250, 7000}, {5, 12, 175250, 7000}, {21, 69, 471250, 8000}, kNone, kNone, kNone,
       kNone, kNone}}},
    {"japan-bcast",
     {{{1, 3, 91250, 6000}, {4, 7, 171250, 6000}, {8, 12, 193250, 6000}, {13, 62, 471250, 6000},
       kNone, kNone, kNone, kNone}}},
}};

// Returns a pointer into the static table, valid for the whole program, or null for an unknown
// name.
const Plan* findPlan(std::string_view table) {
  for (const auto& p : kPlans)
    if (equalsIgnoreCase(p.name, table)) return &p;
  return nullptr;
}

}  // namespace

bool knownChannelTable(std::string_view table) {
  return findPlan(table) != nullptr;
}

std::optional<int64_t> channelFrequencyKHz(std::string_view table, int32_t channel) {
  const Plan* plan = findPlan(table);
  if (!plan) return std::nullopt;
  for (const auto& b : plan->bands)
    if (channel >= b.first && channel <= b.last) return b.firstKHz + (channel - b.first) * b.stepKHz;
  return std::nullopt;
}

}  // namespace sw::capture
