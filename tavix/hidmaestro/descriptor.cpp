#include "tavix/hidmaestro/descriptor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavix::hidmaestro {
namespace {

// The walk's state (HID 1.11, section 6.2.2): globals, locals and where the next element goes.
struct Walk {
  std::uint16_t usage_page = 0;
  std::int32_t logical_min = 0;
  std::int32_t logical_max = 0;
  std::uint32_t report_size = 0;
  std::uint32_t report_count = 0;
  std::uint32_t report_id = 0;
  std::vector<std::uint16_t> usages;
  std::uint32_t usage_min = 0;
  std::uint32_t usage_max = 0;
  std::uint64_t bit_position = 0;
  std::uint32_t input_id = 0;
  bool input_id_pending = true;

  void clear_locals() {
    usages.clear();
    usage_min = 0;
    usage_max = 0;
  }
};

std::int32_t clamp_to_i32(std::uint64_t v) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

void add_input(Walk& w, std::uint32_t data, ReportLayout& layout) {
  if (w.report_id != 0 && w.input_id_pending) {
    w.input_id = w.report_id;
    w.input_id_pending = false;
  } else if (w.report_id != w.input_id) {
    return;  // an input of another report: not part of the layout
  }
  const std::uint64_t size = w.report_size;
  for (std::uint64_t j = 0; j < w.report_count; ++j) {
    if (layout.fields.size() >= kMaxReportFields) break;
    ReportField f;
    f.bit_offset = clamp_to_i32(w.bit_position + j * size);
    f.bit_size = static_cast<std::int32_t>(w.report_size);
    f.logical_min = w.logical_min;
    f.logical_max = w.logical_max;
    f.report_count = static_cast<std::int32_t>(w.report_count);
    f.usage_page = w.usage_page;
    f.constant = (data & 1) != 0;
    if (w.usage_min != 0 && w.usage_max != 0) {
      f.usage = static_cast<std::uint16_t>(std::min<std::uint64_t>(w.usage_min + j, w.usage_max));
    } else if (j < w.usages.size()) {
      f.usage = w.usages[j];
    }
    layout.fields.push_back(f);
  }
  w.bit_position += static_cast<std::uint64_t>(w.report_count) * size;
}

}  // namespace

ReportLayout parse_report_descriptor(std::span<const std::uint8_t> bytes) {
  ReportLayout layout;
  Walk w;
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  while (pos < n) {
    const std::uint8_t prefix = bytes[pos];
    if (prefix == 0xFE) {
      // A long item carries its data size in the next byte and its tag in the one after; its
      // data follows. None of its content matters here, only where the next item starts.
      const std::size_t data_size = pos + 1 < n ? bytes[pos + 1] : 0;
      pos += std::min(n - pos, 3 + data_size);
      continue;
    }
    std::size_t size = prefix & 3u;
    if (size == 3) size = 4;
    const unsigned type = (prefix >> 2) & 3u;
    const unsigned tag = prefix >> 4;
    std::uint32_t data = 0;
    if (pos + size < n) {
      for (std::size_t i = 0; i < size; ++i) {
        data |= static_cast<std::uint32_t>(bytes[pos + 1 + i]) << (8 * i);
      }
    }
    std::int32_t signed_value = 0;
    if (size == 1) {
      signed_value = static_cast<std::int8_t>(data);
    } else if (size == 2) {
      signed_value = static_cast<std::int16_t>(data);
    } else if (size == 4) {
      signed_value = static_cast<std::int32_t>(data);
    }
    pos += size + 1;

    if (type == 1) {  // global
      switch (tag) {
        case 0:
          w.usage_page = static_cast<std::uint16_t>(data);
          break;
        case 1:
          w.logical_min = signed_value;
          break;
        case 2:
          // A maximum written as one or two bytes with the top bit set is meant unsigned when the
          // minimum is not negative (0x25 0xFF with minimum 0 is 255).
          w.logical_max = (signed_value < 0 && w.logical_min >= 0) ? static_cast<std::int32_t>(data)
                                                                   : signed_value;
          break;
        case 7:
          w.report_size = data;
          break;
        case 8:
          w.report_id = data;
          if (w.input_id_pending) w.bit_position = 0;
          break;
        case 9:
          w.report_count = data;
          break;
        default:
          break;
      }
    } else if (type == 2) {  // local
      switch (tag) {
        case 0:
          if (size == 4) {
            w.usage_page = static_cast<std::uint16_t>(data >> 16);
            w.usages.push_back(static_cast<std::uint16_t>(data & 0xFFFF));
          } else {
            w.usages.push_back(static_cast<std::uint16_t>(data));
          }
          break;
        case 1:
          w.usage_min = data;
          break;
        case 2:
          w.usage_max = data;
          break;
        default:
          break;
      }
    } else if (type == 0) {  // main
      switch (tag) {
        case 8:
          add_input(w, data, layout);
          w.clear_locals();
          break;
        case 9:
        case 10:
        case 11:
          w.clear_locals();
          break;
        default:
          break;
      }
    }
  }
  layout.total_bits = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(w.bit_position, std::numeric_limits<std::uint32_t>::max()));
  layout.report_id = static_cast<std::uint8_t>(w.input_id);
  return layout;
}

void write_field_bits(std::span<std::uint8_t> buffer, std::int64_t start, std::int32_t bit_size,
                      std::uint32_t x, bool repeat) {
  if (bit_size <= 0 || start < 0) return;
  const auto s = static_cast<std::uint64_t>(start);
  const auto size = static_cast<std::uint64_t>(bit_size);
  const std::uint64_t len = buffer.size();
  if (s % 8 == 0 && size % 8 == 0) {
    const std::uint64_t first = s / 8;
    for (std::uint64_t i = 0; i < size / 8 && first + i < len; ++i) {
      const std::uint8_t byte =
          (i < 4 || repeat) ? static_cast<std::uint8_t>(x >> (8 * (i % 4))) : std::uint8_t{0};
      buffer[first + i] = byte;
    }
    return;
  }
  for (std::uint64_t i = 0; i < size; ++i) {
    const std::uint64_t p = s + i;
    if (p / 8 >= len) break;  // positions only grow from here
    const bool bit = (i < 32 || repeat) && ((x >> (i % 32)) & 1u) != 0;
    const auto mask = static_cast<std::uint8_t>(1u << (p % 8));
    if (bit) {
      buffer[p / 8] |= mask;
    } else {
      buffer[p / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
}

void write_field_value(std::span<std::uint8_t> buffer, int base_bit, const ReportField& field,
                       float v) {
  if (field.logical_max < field.logical_min) return;  // no range to scale onto
  const std::int64_t start = static_cast<std::int64_t>(base_bit) + field.bit_offset;
  if (field.bit_size <= 0 || start < 0) return;
  const double lo = field.logical_min;
  const double hi = field.logical_max;
  const double scaled = lo + (hi - lo) * static_cast<double>(v);
  std::int32_t x = 0;
  if (std::isnan(scaled)) {
    x = 0;
  } else if (scaled >= 2147483647.0) {
    x = std::numeric_limits<std::int32_t>::max();
  } else if (scaled <= -2147483648.0) {
    x = std::numeric_limits<std::int32_t>::min();
  } else {
    x = static_cast<std::int32_t>(scaled);  // truncation toward zero
  }
  x = std::clamp(x, field.logical_min, field.logical_max);
  write_field_bits(buffer, start, field.bit_size, static_cast<std::uint32_t>(x), true);
}

}  // namespace tavix::hidmaestro
