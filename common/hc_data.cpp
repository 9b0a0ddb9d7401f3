/*
 * Builds hcData's member table once, with one read-write property for each listed name, in listed
 * order.
 */
#include "common/hc_data.h"

namespace sw {

const MemberTable<hcData>& hcData::members() {
#define SW_HCDATA_MEMBER(name, type) property<&hcData::name>(#name),
  static const MemberTable<hcData> table{SW_HCDATA_PROPERTIES(SW_HCDATA_MEMBER)};
#undef SW_HCDATA_MEMBER
  return table;
}

}  // namespace sw
