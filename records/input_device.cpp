#include "records/input_device.h"

namespace pivora::records {

std::string_view device_origin_text(DeviceOrigin origin) {
  switch (origin) {
    case DeviceOrigin::Physical:
      return "physical";
    case DeviceOrigin::Virtual:
      return "virtual";
    case DeviceOrigin::Unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view gamepad_button_name(int index) {
  return index >= 0 && index < static_cast<int>(kGamepadButtonNames.size())
             ? kGamepadButtonNames[index]
             : std::string_view{};
}

}  // namespace pivora::records
