// The APEX's own bytes: whatever the device reports as its HID report descriptor or sends as a
// reply, every call ends as a layout or a reply the protocol can use, or as one of the protocol's
// errors. The input is read whole as a descriptor and, after three bytes that choose the command,
// the payload length and the reply form, as a reply.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "haptics/apex_protocol.h"

namespace {

void check_descriptor(std::span<const std::uint8_t> bytes) {
  using namespace pivora::haptics;
  const auto layout = parse_apex_report_descriptor(bytes);
  if (!layout) {
    static constexpr std::string_view kErrors[] = {
        "Unsupported HID long item",
        "Truncated HID descriptor",
        "Unbalanced HID globals",
        "Unbalanced HID collection",
        "HID size overflow",
        "Select the APEX vendor HID interface for haptics",
        "Unsupported APEX report size",
        "Mixed HID report IDs"};
    const std::string text = layout.error().render();
    if (std::find(std::begin(kErrors), std::end(kErrors), text) == std::end(kErrors)) std::abort();
    return;
  }
  // A layout is one a transport can be built on: the frame fits, the ids are ordered.
  if (layout->output_size < 32 || layout->output_size > 64) std::abort();
  const auto& ids = layout->input_ids;
  if (ids.empty() || !std::is_sorted(ids.begin(), ids.end()) ||
      std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    std::abort();
  }
  if (ids.size() > 1 && ids.front() == 0) std::abort();
}

void check_reply(std::span<const std::uint8_t> bytes) {
  using namespace pivora::haptics;
  if (bytes.size() < 3) return;
  const std::uint8_t command = bytes[0];
  const std::size_t length = bytes[1] % 64;
  const bool raw = (bytes[2] & 1) != 0;
  const auto data = bytes.subspan(3);
  const auto reply = parse_apex_reply(data, command, length, raw);
  if (!reply) {
    const std::string text = reply.error().render();
    const std::string cmd = apex_command_text(command);
    if (text != "Malformed APEX reply for " + cmd && text != "APEX refused command " + cmd &&
        text != "Unexpected APEX reply index") {
      std::abort();
    }
    return;
  }
  if (!*reply) return;
  // The payload lies inside the data, right after the header, and has the length asked.
  const auto payload = **reply;
  if (payload.size() != length) std::abort();
  if (payload.data() != data.data() + (raw ? 3 : 5)) std::abort();
  if (payload.data() + payload.size() > data.data() + data.size()) std::abort();
  if (data.size() < 4 || data[0] != 0x5A || data[1] != 0xA5 || data[2] != command) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_descriptor(bytes);
  check_reply(bytes);
  return 0;
}
