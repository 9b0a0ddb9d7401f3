// SecDevConfig: one security zone: its motion sensor, alarm device, camera and the camera's
// power-supply kind. A property bag, as the settings dialog reaches it by name.
#pragma once

#include <cstdint>
#include <string>

#include "common/member_table.h"

namespace sw {

class SecDevConfig final : public AutomationObject<SecDevConfig> {
 public:
  static const MemberTable<SecDevConfig>& members();

  int16_t devUnit = 0;          // unit number of the zone's alarm device (logged only)
  std::string devName;          // zone name: the alarm device's name, location "Snapwatch"
  std::string devLocation;      // sensor location (used by the dialog)
  std::string devLocName;       // the sensor's location and name joined by a space
  std::string devCamera;        // camera of the zone, "" for none
  bool devNonStandard = false;  // the camera's power supply needs an explicit X10 off
};

}  // namespace sw
