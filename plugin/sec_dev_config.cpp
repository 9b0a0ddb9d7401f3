/*
 * Builds, on first use only, the table that lets callers such as the settings dialog read and set
 * each SecDevConfig field by its own field name.
 */
#include "plugin/sec_dev_config.h"

namespace sw {

const MemberTable<SecDevConfig>& SecDevConfig::members() {
  static const MemberTable<SecDevConfig> table{
      property<&SecDevConfig::devUnit>("devUnit"),
      property<&SecDevConfig::devName>("devName"),
      property<&SecDevConfig::devLocation>("devLocation"),
      property<&SecDevConfig::devLocName>("devLocName"),
      property<&SecDevConfig::devCamera>("devCamera"),
      property<&SecDevConfig::devNonStandard>("devNonStandard"),
  };
  return table;
}

}  // namespace sw
