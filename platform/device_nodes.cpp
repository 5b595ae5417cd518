#include "pivora/platform/device_nodes.h"

#include <fmt/format.h>

namespace pivora::platform {
namespace {

std::optional<std::uint64_t> hex_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<std::uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<std::uint64_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Guid> parse_guid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    return std::nullopt;
  }
  const auto d1 = hex_value(text.substr(0, 8));
  const auto d2 = hex_value(text.substr(9, 4));
  const auto d3 = hex_value(text.substr(14, 4));
  const auto d4a = hex_value(text.substr(19, 4));
  const auto d4b = hex_value(text.substr(24, 12));
  if (!d1 || !d2 || !d3 || !d4a || !d4b) return std::nullopt;
  Guid g;
  g.data1 = static_cast<std::uint32_t>(*d1);
  g.data2 = static_cast<std::uint16_t>(*d2);
  g.data3 = static_cast<std::uint16_t>(*d3);
  g.data4[0] = static_cast<std::uint8_t>(*d4a >> 8);
  g.data4[1] = static_cast<std::uint8_t>(*d4a);
  for (int i = 0; i < 6; ++i) {
    g.data4[2 + i] = static_cast<std::uint8_t>(*d4b >> (8 * (5 - i)));
  }
  return g;
}

std::string format_guid(const Guid& g) {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                     g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

}  // namespace pivora::platform
