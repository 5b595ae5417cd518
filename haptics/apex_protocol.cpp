#include "haptics/apex_protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace pivora::haptics {

namespace {

using codec::Error;

constexpr std::uint32_t kVendorUsagePage = 0xFFA0;
constexpr std::uint32_t kMainInput = 8;
constexpr std::uint32_t kMainOutput = 9;
constexpr std::uint32_t kMainCollection = 10;
constexpr std::uint32_t kMainEndCollection = 12;

struct Globals {
  std::uint32_t usage_page = 0;
  std::uint32_t report_size = 0;
  std::uint32_t report_id = 0;
  std::uint32_t report_count = 0;
};

using ReportKey = std::pair<std::uint32_t, std::uint32_t>;  // main item tag, report id

std::expected<void, Error> check_report_size(std::uint32_t id, std::uint32_t bits) {
  if (id > 255 || bits < 256 || bits > 512 || bits % 8 != 0) {
    return std::unexpected(Error("Unsupported APEX report size"));
  }
  return {};
}

std::uint8_t byte_sum(std::span<const std::uint8_t> p, std::size_t from, std::size_t to) {
  unsigned sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += p[i];
  return static_cast<std::uint8_t>(sum);
}

bool all_zero(std::span<const std::uint8_t> p, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < p.size(); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::expected<ApexReportLayout, codec::Error> parse_apex_report_descriptor(
    std::span<const std::uint8_t> d) {
  Globals globals;
  std::vector<Globals> saved;
  std::vector<bool> collections;  // open collections, true when vendor
  std::map<ReportKey, std::uint32_t> totals;
  std::set<ReportKey> vendor_keys;
  for (std::size_t i = 0; i < d.size();) {
    const std::uint8_t prefix = d[i];
    if (prefix == 0xFE) return std::unexpected(Error("Unsupported HID long item"));
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (size > d.size() - i - 1) return std::unexpected(Error("Truncated HID descriptor"));
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < size; ++b) value |= std::uint32_t{d[i + 1 + b]} << (8 * b);
    i += 1 + size;
    const std::uint32_t type = (prefix >> 2) & 3;
    const std::uint32_t tag = prefix >> 4;
    if (type == 1) {
      switch (tag) {
        case 0:
          globals.usage_page = value;
          break;
        case 7:
          globals.report_size = value;
          break;
        case 8:
          globals.report_id = value;
          break;
        case 9:
          globals.report_count = value;
          break;
        case 10:
          saved.push_back(globals);
          break;
        case 11:
          if (saved.empty()) return std::unexpected(Error("Unbalanced HID globals"));
          globals = saved.back();
          saved.pop_back();
          break;
        default:
          break;
      }
      continue;
    }
    if (type != 0) continue;
    const bool in_vendor = !collections.empty() && collections.back();
    if (tag == kMainInput || tag == kMainOutput) {
      const ReportKey key{tag, globals.report_id};
      const std::uint64_t bits =
          std::uint64_t{globals.report_size} * std::uint64_t{globals.report_count};
      const std::uint64_t total = std::uint64_t{totals[key]} + bits;
      if (bits > UINT32_MAX || total > UINT32_MAX) {
        return std::unexpected(Error("HID size overflow"));
      }
      totals[key] = static_cast<std::uint32_t>(total);
      if (in_vendor) vendor_keys.insert(key);
    } else if (tag == kMainCollection) {
      collections.push_back(globals.usage_page == kVendorUsagePage || in_vendor);
    } else if (tag == kMainEndCollection) {
      if (collections.empty()) return std::unexpected(Error("Unbalanced HID collection"));
      collections.pop_back();
    }
  }
  std::vector<ReportKey> outputs;
  std::vector<ReportKey> inputs;  // ascending report id: the set is ordered
  for (const ReportKey& key : vendor_keys) {
    (key.first == kMainOutput ? outputs : inputs).push_back(key);
  }
  if (!collections.empty() || !saved.empty() || outputs.size() != 1 || inputs.empty()) {
    return std::unexpected(Error("Select the APEX vendor HID interface for haptics"));
  }
  if (auto ok = check_report_size(outputs[0].second, totals[outputs[0]]); !ok) {
    return std::unexpected(ok.error());
  }
  ApexReportLayout layout;
  for (const ReportKey& key : inputs) {
    if (auto ok = check_report_size(key.second, totals[key]); !ok) {
      return std::unexpected(ok.error());
    }
    layout.input_ids.push_back(static_cast<std::uint8_t>(key.second));
  }
  if (inputs.size() > 1 && layout.input_ids.front() == 0) {
    return std::unexpected(Error("Mixed HID report IDs"));
  }
  layout.output_size = totals[outputs[0]] / 8;
  layout.output_id = static_cast<std::uint8_t>(outputs[0].second);
  return layout;
}

ApexFrame build_apex_frame(std::uint8_t command, std::span<const std::uint8_t> payload) {
  const std::size_t length = std::min<std::size_t>(payload.size(), 27);
  ApexFrame frame{};
  frame[0] = 0x5A;
  frame[1] = 0xA5;
  frame[2] = command;
  frame[3] = static_cast<std::uint8_t>(length + 2);
  std::copy_n(payload.begin(), length, frame.begin() + 4);
  frame[31] = byte_sum(frame, 2, 31);
  return frame;
}

void build_apex_output_report(const ApexReportLayout& layout, const ApexFrame& frame,
                              std::vector<std::uint8_t>& out) {
  out.assign(std::max<std::size_t>(layout.output_size, frame.size()) + 1, 0);
  out[0] = layout.output_id;
  std::copy(frame.begin(), frame.end(), out.begin() + 1);
}

std::string apex_command_text(std::uint8_t command) {
  return fmt::format("0x{:x}", command);
}

std::expected<std::optional<std::span<const std::uint8_t>>, codec::Error> parse_apex_reply(
    std::span<const std::uint8_t> p, std::uint8_t command, std::size_t length, bool raw) {
  const std::size_t n = p.size();
  if (n <= 3 || p[0] != 0x5A || p[1] != 0xA5 || p[2] != command) return std::nullopt;
  const bool refused = !raw && p[3] == 0;
  if (refused) length = 1;
  const std::size_t header = raw ? 3 : 5;
  const std::size_t k = length + header;
  const bool right_after = k < n && all_zero(p, k + 1, n) && byte_sum(p, 2, k) == p[k];
  const bool at_31 = !right_after && n >= 32 && k < 32 && all_zero(p, k, 31) &&
                     all_zero(p, 32, n) && byte_sum(p, 2, 31) == p[31];
  const bool at_end = !right_after && !at_31 && k + 1 <= n && all_zero(p, k, n - 1) &&
                      byte_sum(p, 2, n - 1) == p[n - 1];
  if (!right_after && !at_31 && !at_end) {
    return std::unexpected(Error("Malformed APEX reply for " + apex_command_text(command)));
  }
  if (refused) return std::unexpected(Error("APEX refused command " + apex_command_text(command)));
  if (!raw && (p[3] | (p[4] << 8)) != 1) {
    return std::unexpected(Error("Unexpected APEX reply index"));
  }
  return p.subspan(header, length);
}

std::expected<std::array<ApexFrame, 4>, codec::Error> plan_motor_restore(
    std::span<const std::uint8_t> map) {
  if (map.size() != kApexMotorMapBytes || map[0] != 2) {
    return std::unexpected(Error("Unsupported APEX motor map"));
  }
  struct Entry {
    std::size_t offset;
    std::uint8_t motor;
  };
  static constexpr Entry kEntries[] = {{1, 0x00}, {12, 0x01}, {23, 0x10}, {25, 0x11}};
  std::array<ApexFrame, 4> frames{};
  for (std::size_t e = 0; e < 4; ++e) {
    const auto [offset, motor] = kEntries[e];
    const std::uint8_t mode = map[offset];
    // Mode data lengths: motors 0x00 and 0x01 know modes 0 to 2, motors 0x10 and 0x11 modes 0
    // and 1.
    std::size_t data = 0;
    if (motor < 0x10 && mode <= 2) {
      data = mode == 0 ? 0 : mode == 1 ? 10 : 3;
    } else if (motor >= 0x10 && mode <= 1) {
      data = mode;
    } else {
      return std::unexpected(Error("Unsupported APEX motor mode"));
    }
    std::array<std::uint8_t, 13> payload{0x01, motor, mode};
    std::copy_n(map.begin() + static_cast<std::ptrdiff_t>(offset) + 1, data, payload.begin() + 3);
    frames[e] = build_apex_frame(kApexMotorMode, std::span(payload).first(3 + data));
  }
  return frames;
}

}  // namespace pivora::haptics
