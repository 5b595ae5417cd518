// A model text never crashes the model reader or the descriptor walk, and a model that reads
// encodes into buffers of any size without writing past their end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "tavix/hidmaestro/encode.h"

namespace hm = tavix::hidmaestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto model = hm::parse_model_profile(text);
  if (!model) {
    (void)model.error().display();
    // The descriptor walk alone, over the raw bytes.
    (void)hm::parse_report_descriptor(std::span(data, size));
    return 0;
  }

  // A state from the text's bytes: every input set, some to values outside their range.
  hm::PinState pin;
  const float values[] = {0.0f,
                          1.0f,
                          -1.0f,
                          0.5f,
                          2.0f,
                          -3.0f,
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()};
  for (std::size_t i = 0; i < size && i < 41; ++i) {
    pin.set(static_cast<hm::PinInput>(i), values[data[i] % 8], (data[i] & 0x80) != 0);
  }
  const hm::NormalizedState state = hm::normalize_gamepad_state(pin);
  (void)hm::gip_from_state(state);

  constexpr std::size_t kGuard = 16;
  const std::size_t report =
      static_cast<std::size_t>(std::min<std::uint64_t>(model->input_report_size, 4096));
  for (std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}, report, report + 3}) {
    std::vector<std::uint8_t> buffer(length + kGuard, 0xA5);
    hm::encode_input_report(*model, state, std::span(buffer.data(), length));
    for (std::size_t i = length; i < buffer.size(); ++i) {
      if (buffer[i] != 0xA5) std::abort();
    }
  }
  if (model->layout.total_bits <= 8 * 4096) {
    const auto encoded = hm::encode_report(*model, state);
    const std::size_t expected =
        (model->layout.total_bits + 7) / 8 + (model->layout.report_id != 0 ? 1 : 0);
    if (encoded.size() != expected) std::abort();
  }
  return 0;
}
