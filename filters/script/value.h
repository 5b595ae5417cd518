#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pivora::filters::script {

// The kinds of value a script works with. Every value is copied on assignment; containers share
// their storage until one side changes it (copy on write), so passing an array around is cheap.
enum class Kind : std::uint8_t { unit, boolean, integer, floating, string, array, map, range };

class Value;
class Map;
using Array = std::vector<Value>;

struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool inclusive = false;

  bool contains(std::int64_t v) const { return v >= start && (inclusive ? v <= end : v < end); }
};

namespace detail {
// Shared storage of strings, arrays, maps and ranges. A value belongs to one thread at a time,
// except the constants of a compiled script, which many threads copy at once (compiled scripts
// are shared through the caches): their storage is marked `shared` and counted atomically. The
// rest is counted with plain reads and writes, which costs far less than an atomic update.
struct Box {
  std::atomic<std::size_t> refs{1};
  Kind kind;
  bool shared = false;
  explicit Box(Kind k) : kind(k) {}

  void retain() noexcept {
    if (shared) {
      refs.fetch_add(1, std::memory_order_relaxed);
    } else {
      refs.store(refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
  }
  // Drops one reference; true when it was the last.
  bool drop() noexcept {
    if (shared) return refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
    const std::size_t r = refs.load(std::memory_order_relaxed);
    if (r == 1) return true;
    refs.store(r - 1, std::memory_order_relaxed);
    return false;
  }
};
}  // namespace detail

class Value {
 public:
  Value() noexcept : kind_(Kind::unit) { u_.i = 0; }
  static Value from_bool(bool b) noexcept {
    Value v;
    v.kind_ = Kind::boolean;
    v.u_.b = b;
    return v;
  }
  static Value from_int(std::int64_t i) noexcept {
    Value v;
    v.kind_ = Kind::integer;
    v.u_.i = i;
    return v;
  }
  static Value from_float(double f) noexcept {
    Value v;
    v.kind_ = Kind::floating;
    v.u_.f = f;
    return v;
  }
  static Value from_string(std::string s);
  static Value from_array(Array a);
  static Value from_map(Map m);
  // An empty array or map whose storage may come from this thread's pool of released ones, so
  // that building a value of the same shape again allocates nothing.
  static Value new_array();
  static Value new_map();
  static Value from_range(Range r);

  Value(const Value& o) noexcept : kind_(o.kind_), u_(o.u_) {
    if (is_boxed()) u_.box->retain();
  }
  Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_) { o.kind_ = Kind::unit; }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      Value tmp(o);
      swap(tmp);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      kind_ = o.kind_;
      u_ = o.u_;
      o.kind_ = Kind::unit;
    }
    return *this;
  }
  ~Value() { release(); }

  void swap(Value& o) noexcept {
    std::swap(kind_, o.kind_);
    std::swap(u_, o.u_);
  }

  Kind kind() const noexcept { return kind_; }
  bool is_unit() const noexcept { return kind_ == Kind::unit; }
  bool is_number() const noexcept { return kind_ == Kind::integer || kind_ == Kind::floating; }

  bool as_bool() const noexcept { return u_.b; }
  std::int64_t as_int() const noexcept { return u_.i; }
  double as_float() const noexcept { return u_.f; }
  // An integer or a float as a float; callers check is_number() first.
  double to_number() const noexcept {
    return kind_ == Kind::integer ? static_cast<double>(u_.i) : u_.f;
  }
  const std::string& as_string() const noexcept;
  const Array& as_array() const noexcept;
  const Map& as_map() const noexcept;
  const Range& as_range() const noexcept;

  // Mutable access: detaches shared storage first so that other copies keep their contents.
  std::string& string_mut();
  Array& array_mut();
  Map& map_mut();

  // Marks this value's storage, and that of everything inside it, as copied by several threads at
  // once (see detail::Box). For values that no thread changes any more: a compiled script's
  // constants.
  void share_between_threads() const noexcept;

  // How many values share this value's storage (1 for unshared or unboxed values).
  std::size_t share_count() const noexcept {
    return is_boxed() ? u_.box->refs.load(std::memory_order_relaxed) : 1;
  }

 private:
  bool is_boxed() const noexcept { return kind_ >= Kind::string; }
  void release() noexcept {
    if (is_boxed()) release_box();
  }
  void release_box() noexcept;

  Kind kind_;
  union Payload {
    bool b;
    std::int64_t i;
    double f;
    detail::Box* box;
  } u_;
};

// An object map: text keys to values, kept sorted by key in byte order.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  // The same, trying the entry at `hint` first and leaving the entry found there: a property
  // read of a script meets maps of the same keys again and again.
  const Value* find(std::string_view key, std::uint32_t& hint) const noexcept {
    return const_cast<Map*>(this)->find(key, hint);
  }
  Value* find(std::string_view key, std::uint32_t& hint) noexcept {
    if (hint < entries_.size() && same_key(entries_[hint].first, key))
      return &entries_[hint].second;
    const std::size_t i = index_of(key);
    if (i == entries_.size()) return nullptr;
    hint = static_cast<std::uint32_t>(i);
    return &entries_[i].second;
  }
  // The entry's position, or size() when the key is missing.
  std::size_t index_of(std::string_view key) const noexcept;
  // Inserts the key with a unit value when missing; returns the slot.
  Value& get_or_insert(std::string_view key);
  void set(std::string_view key, Value v) { get_or_insert(key) = std::move(v); }
  // Removes the key; returns the old value or unit.
  Value remove(std::string_view key);
  void clear() noexcept { entries_.clear(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t capacity() const noexcept { return entries_.capacity(); }

  const std::vector<Entry>& entries() const noexcept { return entries_; }

  // Script keys are short: comparing them in place beats a call into the library.
  static bool same_key(const std::string& k, std::string_view key) noexcept {
    if (k.size() != key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
      if (k[i] != key[i]) return false;
    return true;
  }
  // Direct slot access for hosts that fill a map of fixed keys repeatedly.
  Value& value_at(std::size_t i) noexcept { return entries_[i].second; }

 private:
  std::vector<Entry> entries_;
};

namespace detail {
// The storage of each boxed kind; read inline, since every property read and element read of a
// script goes through it.
struct StringBox : Box {
  std::string text;
  explicit StringBox(std::string s) : Box(Kind::string), text(std::move(s)) {}
};
struct ArrayBox : Box {
  Array items;
  explicit ArrayBox(Array a) : Box(Kind::array), items(std::move(a)) {}
};
struct MapBox : Box {
  Map map;
  explicit MapBox(Map m) : Box(Kind::map), map(std::move(m)) {}
};
struct RangeBox : Box {
  Range range;
  explicit RangeBox(Range r) : Box(Kind::range), range(r) {}
};
}  // namespace detail

inline const std::string& Value::as_string() const noexcept {
  return static_cast<const detail::StringBox*>(u_.box)->text;
}
inline const Array& Value::as_array() const noexcept {
  return static_cast<const detail::ArrayBox*>(u_.box)->items;
}
inline const Map& Value::as_map() const noexcept {
  return static_cast<const detail::MapBox*>(u_.box)->map;
}
inline const Range& Value::as_range() const noexcept {
  return static_cast<const detail::RangeBox*>(u_.box)->range;
}

// The language's name of a value's kind, as type_of gives it.
std::string_view type_name(Kind k) noexcept;
inline std::string_view type_name(const Value& v) noexcept {
  return type_name(v.kind());
}

// Equality as the == operator has it: numbers compare by value across integer and float, values
// of other different kinds are unequal.
bool values_equal(const Value& a, const Value& b) noexcept;

// The text a value shows when joined to a string or printed. Output is cut once it passes `limit`
// bytes so that a large value can never build an unbounded text.
std::string display(const Value& v, std::size_t limit = 4096);

// Shortest round-trip text of a float, always showing that it is a float ("1.0", not "1").
std::string format_float(double f);

}  // namespace pivora::filters::script
