// An answers text never crashes the answers reader or either table builder, and what a builder
// gives is its empty table or a table whose size field is its size, within the driver's bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tavix/hidmaestro/answers.h"
#include "tavix/hidmaestro/answers_json.h"

namespace hm = tavix::hidmaestro;

namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hm::read_model_file(text);
  const auto xusb = hm::build_xusb_answers_from(text, 0x045E, 0x02FF, 7);
  if (!xusb.empty() && (xusb.size() < 12 || xusb.size() > 512 || u32_at(xusb) != xusb.size())) {
    std::abort();
  }
  const auto feature = hm::build_feature_stubs_from(text, 7);
  if (feature.size() < 16 || u32_at(feature) != feature.size() ||
      feature.size() > 16 + 64 * 16 + 16384) {
    std::abort();
  }
  return 0;
}
