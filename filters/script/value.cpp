/*
 * Implements script values whose strings, arrays, maps and ranges live in reference-counted boxes.
 * Construction attaches a box to a Value, copies add references, and the last release passes it to
 * destroy, which deletes it or puts an emptied array or map box in the thread's pool for the next
 * construction. The mutators copy a box that has other owners before handing out a writable
 * reference. Map lookups, equality and text output read the same boxes and rely on map entries
 * staying sorted by key.
 */
#include "filters/script/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace pivora::filters::script {
namespace detail {
namespace {

// Released array and map boxes are kept per thread, with their storage, for the next value of
// that kind: a script that builds its [x, y, z] result, or copies a small array, on every run
// then allocates nothing once it has warmed up.
constexpr std::size_t kPoolSlots = 32;
// Counted in elements or map entries, not bytes; a box that has grown beyond this is deleted, so
// one huge array does not keep its memory for the life of the thread.
constexpr std::size_t kPooledCapacity = 256;

// Only the slots below each count hold valid pointers; the rest are uninitialised. The pool owns
// the boxes it holds, and they are always empty.
struct Pool {
  ArrayBox* arrays[kPoolSlots];
  std::size_t array_count = 0;
  MapBox* maps[kPoolSlots];
  std::size_t map_count = 0;
  ~Pool();
};

// Trivially destructible, so it can be read while the thread's other objects are destroyed.
thread_local bool t_pool_gone = false;
thread_local Pool t_pool;

Pool::~Pool() {
  // Set before the deletions so that a value released later in thread shutdown deletes its box
  // directly and a new one allocates, neither touching the destroyed pool.
  t_pool_gone = true;
  for (std::size_t i = 0; i < array_count; ++i) delete arrays[i];
  for (std::size_t i = 0; i < map_count; ++i) delete maps[i];
  array_count = map_count = 0;
}

ArrayBox* take_array_box() {
  if (!t_pool_gone && t_pool.array_count > 0) {
    ArrayBox* b = t_pool.arrays[--t_pool.array_count];
    // The count must be reset: an unshared final drop leaves it at 1, but an atomic one leaves it
    // at 0. The shared flag may also remain from the box's previous use.
    b->refs.store(1, std::memory_order_relaxed);
    b->shared = false;
    return b;
  }
  return new ArrayBox(Array{});
}

MapBox* take_map_box() {
  if (!t_pool_gone && t_pool.map_count > 0) {
    MapBox* b = t_pool.maps[--t_pool.map_count];
    b->refs.store(1, std::memory_order_relaxed);
    b->shared = false;
    return b;
  }
  return new MapBox(Map{});
}

// Box has no virtual destructor, so the kind must select the concrete type to delete. Expects that
// no references remain.
void destroy(Box* b) noexcept {
  switch (b->kind) {
    case Kind::string:
      delete static_cast<StringBox*>(b);
      break;
    case Kind::array: {
      auto* a = static_cast<ArrayBox*>(b);
      a->items.clear();  // may release nested boxes into the pool first
      // The slot count is tested only after clear. With 31 boxes pooled, releasing an array that
      // held the last reference to a small nested array pools the inner one in the final slot, and
      // the outer one is then deleted.
      if (!t_pool_gone && t_pool.array_count < kPoolSlots &&
          a->items.capacity() <= kPooledCapacity) {
        t_pool.arrays[t_pool.array_count++] = a;
      } else {
        delete a;
      }
      break;
    }
    case Kind::map: {
      auto* m = static_cast<MapBox*>(b);
      m->map.clear();
      if (!t_pool_gone && t_pool.map_count < kPoolSlots && m->map.capacity() <= kPooledCapacity) {
        t_pool.maps[t_pool.map_count++] = m;
      } else {
        delete m;
      }
      break;
    }
    default:
      delete static_cast<RangeBox*>(b);
      break;
  }
}

}  // namespace
}  // namespace detail

using detail::ArrayBox;
using detail::MapBox;
using detail::RangeBox;
using detail::StringBox;

Value Value::from_string(std::string s) {
  Value v;
  v.u_.box = new StringBox(std::move(s));
  v.kind_ = Kind::string;
  return v;
}

Value Value::from_array(Array a) {
  Value v;
  ArrayBox* b = detail::take_array_box();
  // Takes over the caller's storage without copying elements; the box's former spare capacity goes
  // to the parameter and is freed on return. Use new_array to fill the recycled capacity instead.
  b->items.swap(a);
  v.u_.box = b;
  v.kind_ = Kind::array;
  return v;
}

Value Value::from_map(Map m) {
  Value v;
  MapBox* b = detail::take_map_box();
  b->map = std::move(m);
  v.u_.box = b;
  v.kind_ = Kind::map;
  return v;
}

Value Value::new_array() {
  Value v;
  v.u_.box = detail::take_array_box();
  v.kind_ = Kind::array;
  return v;
}

Value Value::new_map() {
  Value v;
  v.u_.box = detail::take_map_box();
  v.kind_ = Kind::map;
  return v;
}

Value Value::from_range(Range r) {
  Value v;
  v.u_.box = new RangeBox(r);
  v.kind_ = Kind::range;
  return v;
}

// Call only on a boxed value. The kind becomes unit before the box is dropped, so this value no
// longer refers to it and a second release does nothing.
void Value::release_box() noexcept {
  detail::Box* b = u_.box;
  kind_ = Kind::unit;
  if (b->drop()) detail::destroy(b);
}

void Value::share_between_threads() const noexcept {
  if (!is_boxed()) return;
  // The flag is a plain bool, so it must be set before other threads can copy the value. Nested
  // boxes need it too, because copying an element touches that element's own count.
  u_.box->shared = true;
  if (kind_ == Kind::array) {
    for (const Value& v : as_array()) v.share_between_threads();
  } else if (kind_ == Kind::map) {
    for (const auto& e : as_map().entries()) e.second.share_between_threads();
  }
}

std::string& Value::string_mut() {
  // A count of 1 means this value is the sole owner and may be edited in place. The kind is not
  // checked, here or in the other mutators; callers must have tested it.
  if (u_.box->refs.load(std::memory_order_acquire) != 1) *this = from_string(as_string());
  return static_cast<StringBox*>(u_.box)->text;
}
Array& Value::array_mut() {
  if (u_.box->refs.load(std::memory_order_acquire) != 1) {
    Value copy = new_array();
    // Copies one level only: nested boxes gain a reference and stay shared until they are
    // themselves changed. Assigning into the box reuses any capacity it kept from the pool.
    static_cast<ArrayBox*>(copy.u_.box)->items = as_array();
    *this = std::move(copy);
  }
  return static_cast<ArrayBox*>(u_.box)->items;
}
Map& Value::map_mut() {
  if (u_.box->refs.load(std::memory_order_acquire) != 1) {
    Value copy = new_map();
    static_cast<MapBox*>(copy.u_.box)->map = as_map();
    *this = std::move(copy);
  }
  return static_cast<MapBox*>(u_.box)->map;
}

namespace {
// Compares through a view, so a search builds no temporary string. Insertion and every binary
// search must use this same order.
auto key_less = [](const Map::Entry& e, std::string_view k) {
  return std::string_view(e.first) < k;
};
}

const Value* Map::find(std::string_view key) const noexcept {
  return const_cast<Map*>(this)->find(key);
}

Value* Map::find(std::string_view key) noexcept {
  const std::size_t i = index_of(key);
  return i == entries_.size() ? nullptr : &entries_[i].second;
}

std::size_t Map::index_of(std::string_view key) const noexcept {
  // Script maps are small: a scan that compares lengths first beats a binary search of string
  // comparisons for the sizes that occur.
  if (entries_.size() <= 16) {
    const std::size_t n = key.size();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::string& k = entries_[i].first;
      // The empty key is accepted on length alone, which avoids reading key[0] or passing a
      // possibly null pointer to memcmp.
      if (k.size() == n &&
          (n == 0 || (k[0] == key[0] && std::memcmp(k.data(), key.data(), n) == 0)))
        return i;
    }
    return entries_.size();
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  return it != entries_.end() && it->first == key ? static_cast<std::size_t>(it - entries_.begin())
                                                  : entries_.size();
}

Value& Map::get_or_insert(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  if (it != entries_.end() && it->first == key) return it->second;
  // Inserting at the lower bound keeps the order: adding "b" to "a", "c" puts it at index 1 and
  // moves "c" to 2. Earlier entry references and positions may therefore no longer be valid.
  return entries_.emplace(it, std::string(key), Value())->second;
}

Value Map::remove(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  if (it == entries_.end() || it->first != key) return Value();
  // The value is moved out before erase shifts later entries over its slot.
  Value old = std::move(it->second);
  entries_.erase(it);
  return old;
}

std::string_view type_name(Kind k) noexcept {
  switch (k) {
    case Kind::unit:
      return "()";
    case Kind::boolean:
      return "bool";
    case Kind::integer:
      return "i64";
    case Kind::floating:
      return "f64";
    case Kind::string:
      return "string";
    case Kind::array:
      return "array";
    case Kind::map:
      return "map";
    case Kind::range:
      return "range";
  }
  return "?";
}

bool values_equal(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) {
    // The integer side is converted to double, so 1 equals 1.0. This also applies to numbers
    // nested in arrays and maps.
    if (a.is_number() && b.is_number()) return a.to_number() == b.to_number();
    return false;
  }
  switch (a.kind()) {
    case Kind::unit:
      return true;
    case Kind::boolean:
      return a.as_bool() == b.as_bool();
    case Kind::integer:
      return a.as_int() == b.as_int();
    case Kind::floating:
      // NaN is unequal to itself, so an array containing NaN is unequal even to its own copy.
      return a.as_float() == b.as_float();
    case Kind::string:
      return a.as_string() == b.as_string();
    case Kind::array: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!values_equal(x[i], y[i])) return false;
      return true;
    }
    case Kind::map: {
      const auto& x = a.as_map().entries();
      const auto& y = b.as_map().entries();
      if (x.size() != y.size()) return false;
      // Sorted, unique keys let the maps be compared position by position, whatever order they
      // were filled in.
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].first != y[i].first || !values_equal(x[i].second, y[i].second)) return false;
      return true;
    }
    case Kind::range: {
      const Range& x = a.as_range();
      const Range& y = b.as_range();
      // Compares the bounds as written: 0..5 and 0..=4 cover the same integers but are unequal.
      return x.start == y.start && x.end == y.end && x.inclusive == y.inclusive;
    }
  }
  return false;
}

std::string format_float(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, ec == std::errc() ? end : buf);
  // An exponent already marks a float, so "1e+20" stays as it is while "1" becomes "1.0".
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

namespace {

void display_into(const Value& v, std::string& out, std::size_t limit) {
  // The limit is tested between pieces, so a single long string is still appended whole and the
  // output can overshoot; display does the exact cut.
  if (out.size() > limit) return;
  switch (v.kind()) {
    case Kind::unit:
      out += "()";
      break;
    case Kind::boolean:
      out += v.as_bool() ? "true" : "false";
      break;
    case Kind::integer:
      out += std::to_string(v.as_int());
      break;
    case Kind::floating:
      out += format_float(v.as_float());
      break;
    case Kind::string:
      out += v.as_string();
      break;
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (out.size() > limit) break;
        if (!first) out += ", ";
        first = false;
        if (e.kind() == Kind::string) {
          out += '"';
          out += e.as_string();
          out += '"';
        } else {
          display_into(e, out, limit);
        }
      }
      out += ']';
      break;
    }
    case Kind::map: {
      out += "#{";
      bool first = true;
      for (const auto& [k, e] : v.as_map().entries()) {
        if (out.size() > limit) break;
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += k;
        out += "\": ";
        if (e.kind() == Kind::string) {
          out += '"';
          out += e.as_string();
          out += '"';
        } else {
          display_into(e, out, limit);
        }
      }
      out += '}';
      break;
    }
    case Kind::range: {
      const Range& r = v.as_range();
      out += std::to_string(r.start);
      out += r.inclusive ? "..=" : "..";
      out += std::to_string(r.end);
      break;
    }
  }
}

}  // namespace

std::string display(const Value& v, std::size_t limit) {
  std::string out;
  display_into(v, out, limit);
  // The dots come on top of the limit. With limit 4, [10, 20] is built as "[10, ]" because the
  // second element is skipped, then cut to "[10,...".
  if (out.size() > limit) {
    out.resize(limit);
    out += "...";
  }
  return out;
}

}  // namespace pivora::filters::script
