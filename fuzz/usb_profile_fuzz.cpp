// USB device profile texts: read, checked into a descriptor set, and every descriptor query
// answered. No text may crash the reader or the checks, and every answer stays within the
// descriptors the set holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavix/usbip/descriptors.h"
#include "tavix/usbip/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavix::usbip;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto set = DescriptorSet::from_profile(text, "FUZZ-SERIAL");
  if (!set) return 0;
  if (set->device_descriptor().size() != 18) std::abort();
  if (set->configuration_descriptor().size() <= 8) std::abort();
  for (int type = 0; type < 256; ++type) {
    for (int index : {0, 1, 2, 3, 4, 5, 255}) {
      auto d = set->descriptor(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(index));
      if (d && type == kDescString && index != 0 && ((*d)[0] != d->size() || d->size() > 254)) {
        std::abort();
      }
    }
    (void)set->hid_descriptor(static_cast<std::uint8_t>(type));
  }
  // The device list's interface entries agree with the declared interface count.
  if (count_interface_entries(set->configuration_descriptor()) != set->num_interfaces()) {
    std::abort();
  }
  return 0;
}
