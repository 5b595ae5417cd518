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

}  // namespace pivora::records
