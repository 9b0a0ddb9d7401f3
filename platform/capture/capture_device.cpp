#include "platform/capture/capture_device.h"

#include <string>

#include "common/automation_error.h"
#include "common/conversions.h"
#include "common/variant.h"
#include "platform/capture/synthetic_device.h"

namespace sw::capture {

std::unique_ptr<CaptureDevice> makeDevice(std::string_view deviceString,
                                          const DeviceEnvironment& environment,
                                          std::string_view label) {
  const std::string_view spec = trimBlanks(deviceString);
  if (equalsIgnoreCase(spec, "synthetic"))
    return std::make_unique<SyntheticDevice>(std::string(label), environment);
  raiseError(kErrInvalidCall, "Unknown capture device \"" + std::string(spec) +
                                  "\" (known: synthetic)");
}

}  // namespace sw::capture
