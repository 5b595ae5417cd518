// Whatever line the driver helper answers, the reply reader never crashes, and a reply it
// accepts reads back the same after it is written again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavix/hidmaestro/helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto reply = tavix::hidmaestro::decode_response(text);
  if (reply) {
    const auto again =
        tavix::hidmaestro::decode_response(tavix::hidmaestro::encode_response(*reply));
    if (!again || *again != *reply) std::abort();
  }
  return 0;
}
