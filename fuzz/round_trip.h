#pragma once

// The round trips that the codec's fuzz targets ask of every record they manage to read: written
// by each writer and read again by the matching reader, the record comes back the same. "The
// same" is judged on written forms, whose texts and JSON values hold NaN as null and so compare
// equal where the records, holding NaN, would not.
//
// JSON has no number for NaN or an infinity; the writers give null. So a written null may make a
// number field refuse the text, or turn a present optional number into an absent one; then the
// second writing differs from the first, and must itself read back unchanged.

#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "codec/record_io.h"
#include "codec/toml_reader.h"

namespace pivora::fuzz {

[[noreturn]] inline void round_trip_fault() {
  std::abort();
}

// Buffered content calls null the unit value.
inline bool refused_for_null(const codec::ReadError& error) {
  return error.message.starts_with("invalid type: null") ||
         error.message.starts_with("invalid type: unit value");
}

// Reads `written` with `read` and writes the result with `write`: the same form again, or, where
// the first form held a null, a form that is stable from then on. `unchanged` may tell, from the
// record read back, that writing it gives `written` again; then it is not written.
template <class Form, class Read, class Write, class HasNull, class Unchanged>
void check_settles(const Form& written, Read read, Write write, HasNull has_null,
                   Unchanged unchanged) {
  auto back = read(written);
  if (!back) {
    if (!has_null(written) || !refused_for_null(back.error())) round_trip_fault();
    return;
  }
  if (unchanged(*back)) return;
  Form again = write(*back);
  if (again == written) return;
  if (!has_null(written)) round_trip_fault();
  auto settled = read(again);
  if (!settled || write(*settled) != again) round_trip_fault();
}

template <class Form, class Read, class Write, class HasNull>
void check_settles(const Form& written, Read read, Write write, HasNull has_null) {
  check_settles(written, read, write, has_null, [](const auto&) { return false; });
}

inline bool text_has_null(const std::string& text) {
  return text.find("null") != std::string::npos;
}

// JSON values compare numbers by value, so records that compare equal (their floats too: 0.0 is
// -0.0) are written to equal values: a record read back equal to the one written needs no second
// writing to compare. (Texts are different: "-0.0" is not "0.0", so they are always written.)
template <class R>
bool same_record(const R& a, const R& b) {
  return a == b;
}

// The writers' forms of one record that more than one road starts from, each written once.
template <class R>
class Written {
 public:
  explicit Written(const R& record) : record_(record) {}
  const R& record() const { return record_; }
  const std::string& compact() {
    if (!compact_) compact_ = codec::RecordIo<R>::to_json_text(record_);
    return *compact_;
  }
  const nlohmann::json& value() {
    if (!value_) value_ = codec::RecordIo<R>::to_json_value(record_);
    return *value_;
  }
  // The compact text read by the strict reader, as from_json_text reads it before it reads the
  // record: the text road and the buffered road both start from this tree.
  const std::expected<codec::Node, codec::ReadError>& compact_tree() {
    if (!compact_tree_) compact_tree_ = codec::parse_json_text(compact());
    return *compact_tree_;
  }

 private:
  const R& record_;
  std::optional<std::string> compact_;
  std::optional<nlohmann::json> value_;
  std::optional<std::expected<codec::Node, codec::ReadError>> compact_tree_;
};

// Records whose round trips a process has checked already, by their compact text. The round
// trips are a function of the record alone, so a record read again (most mutations of a text
// that reads change nothing the record holds: spacing, number spelling, key order) would only
// repeat them; a record counts as the same when it compares equal and writes the same compact
// text (equal floats that write differently, 0.0 and -0.0, are told apart by the text, and a NaN
// never compares equal, so a record holding one is always checked). The store is emptied when
// it grows large, so it costs a bounded amount of memory.
template <class R>
class CheckedRecords {
 public:
  // True when `written` holds a record checked before; otherwise the record is remembered, to be
  // checked by the caller now.
  bool checked_before(Written<R>& written) {
    const std::string& text = written.compact();
    if (auto it = records_.find(text); it != records_.end() && it->second == written.record()) {
      return true;
    }
    if (records_.size() >= kMostKept) records_.clear();
    records_.insert_or_assign(text, written.record());
    return false;
  }

 private:
  static constexpr std::size_t kMostKept = 512;
  std::unordered_map<std::string, R> records_;
};

// Written as compact and as pretty JSON text and as a JSON value, each read back by its reader.
template <class R>
void check_json_roads(Written<R>& written) {
  using Io = codec::RecordIo<R>;
  auto from_text = [](const std::string& t) { return Io::from_json_text(t); };
  auto to_text = [](const R& r) { return Io::to_json_text(r); };
  // What from_json_text does, from the tree the compact text was read to once.
  auto from_compact = [&](const std::string& t) -> std::expected<R, codec::ReadError> {
    if (&t != &written.compact()) return Io::from_json_text(t);
    const auto& tree = written.compact_tree();
    if (!tree) return std::unexpected(tree.error());
    return Io::from_content(*tree, codec::Context{codec::Source::json_text});
  };
  check_settles(written.compact(), from_compact, to_text, text_has_null);
  check_settles(
      Io::to_json_pretty(written.record()), from_text,
      [](const R& r) { return Io::to_json_pretty(r); }, text_has_null);
  check_settles(
      written.value(), [](const nlohmann::json& v) { return Io::from_json_value(v); },
      [](const R& r) { return Io::to_json_value(r); },
      [](const nlohmann::json& v) {
        return text_has_null(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      },
      [&](const R& back) { return same_record(back, written.record()); });
}

template <class R>
void check_json_roads(const R& record) {
  Written<R> written(record);
  check_json_roads(written);
}

// Written as compact JSON text and read as a message's buffered content.
template <class R>
void check_buffered_road(Written<R>& written) {
  using Io = codec::RecordIo<R>;
  auto from_content = [&](const std::string& t) -> std::expected<R, codec::ReadError> {
    if (&t == &written.compact()) {
      const auto& content = written.compact_tree();
      if (!content) round_trip_fault();
      return Io::from_buffered(*content);
    }
    auto content = codec::parse_json_text(t);
    if (!content) round_trip_fault();
    return Io::from_buffered(*content);
  };
  check_settles(
      written.compact(), from_content, [](const R& r) { return Io::to_json_text(r); },
      text_has_null);
}

template <class R>
void check_buffered_road(const R& record) {
  Written<R> written(record);
  check_buffered_road(written);
}

// Written as TOML, read and written again: the same text and the same JSON value. The writer may
// refuse only what TOML cannot hold (a null or an integer above the signed 64-bit range, both
// only in free-form layer settings).
template <class R>
void check_toml_road(Written<R>& written) {
  using Io = codec::RecordIo<R>;
  auto first = Io::to_toml(written.record());
  if (!first) {
    const std::string& m = first.error().message;
    if (m != "unsupported unit type" && m != "out-of-range value for u64 type") round_trip_fault();
    return;
  }
  auto root = codec::parse_toml(*first);
  if (!root) round_trip_fault();
  auto back = Io::from_toml(*root);
  if (!back) round_trip_fault();
  auto second = Io::to_toml(*back);
  if (!second || *second != *first) round_trip_fault();
  if (!same_record(*back, written.record()) && Io::to_json_value(*back) != written.value()) {
    round_trip_fault();
  }
}

template <class R>
void check_toml_road(const R& record) {
  Written<R> written(record);
  check_toml_road(written);
}

}  // namespace pivora::fuzz
