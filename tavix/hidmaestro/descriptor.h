// HID report descriptors: the input report layout read from one, and the writer that puts a
// value into one field of a report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavix::hidmaestro {

// One data element of an Input main item (one per report count).
struct ReportField {
  std::int32_t bit_offset = 0;  // counted from the first bit after the report id byte
  std::int32_t bit_size = 0;
  std::int32_t logical_min = 0;
  std::int32_t logical_max = 0;
  std::int32_t report_count = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;  // 0 when the element has none
  bool constant = false;
  friend bool operator==(const ReportField&, const ReportField&) = default;
};

struct ReportLayout {
  std::vector<ReportField> fields;  // descriptor order
  std::uint32_t total_bits = 0;
  std::uint8_t report_id = 0;  // 0: the device uses no report ids
  friend bool operator==(const ReportLayout&, const ReportLayout&) = default;
};

// The layout never holds more elements than this: a report of that many single bits is already
// twice the largest report a channel carries, and a hostile Report Count could otherwise ask for
// billions of them. Elements past the cap still move the bit position.
inline constexpr std::size_t kMaxReportFields = 4096;

// Walks the items of a report descriptor. Never fails: truncated or malformed items read as 0
// and items past the end are not read, so bad bytes give a shorter or empty layout.
ReportLayout parse_report_descriptor(std::span<const std::uint8_t> bytes);

// Writes value v (0 to 1, scaled onto the field's logical range) into the field, which starts
// `base_bit` bits into the buffer (8 when the report carries an id byte). Never writes past the
// buffer's end; a field whose logical maximum is below its minimum is left alone.
void write_field_value(std::span<std::uint8_t> buffer, int base_bit, const ReportField& field,
                       float v);

// Writes x unscaled into `bit_size` bits starting at buffer bit `start`: whole little-endian
// bytes when start and size are byte-aligned, else bit by bit, least significant first. Bits
// past the 32 of x repeat x when `repeat` holds and are cleared otherwise. Positions past the
// buffer's end are skipped.
void write_field_bits(std::span<std::uint8_t> buffer, std::int64_t start, std::int32_t bit_size,
                      std::uint32_t x, bool repeat);

}  // namespace tavix::hidmaestro
