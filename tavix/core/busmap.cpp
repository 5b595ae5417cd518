#include "tavix/core/busmap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <utility>

namespace tavix::core {

static_assert(kCatalogSize <= SignalBank::kLowIds);

namespace {

// Shared by every bus of the process: two buses that hold the same generation have identical
// name tables, which lets clone_from skip copying them. Starts at 1 so no renewal hands out the
// generation of a new bus.
std::atomic<std::uint64_t> g_next_generation{1};
std::atomic<std::uint64_t> g_next_stamp{1};

std::uint64_t next_stamp() {
  return g_next_stamp.fetch_add(1, std::memory_order_relaxed);
}

float strength(const Signal& s) {
  if (s.is_vec2()) {
    const Vec2 v = s.vec2_value();
    return std::sqrt(v.x * v.x + v.y * v.y);
  }
  return std::fabs(s.as_f32());
}

float clamp_unit(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// The in-place merge of accumulate for a stored, non-empty signal. Returns false when the
// pairing is not one that merges (the caller then replaces the stored value).
bool merge_into(Signal& stored, const Signal& incoming, bool unit) {
  if (stored.kind() != incoming.kind()) return false;
  switch (stored.kind()) {
    case SignalKind::Float: {
      const float sum = stored.float_value() + incoming.float_value();
      stored = Signal::make_float(unit ? clamp_unit(sum) : sum);
      return true;
    }
    case SignalKind::Int: {
      // Wraps at 32 bits, computed unsigned so the overflow is defined.
      const auto sum = static_cast<std::uint32_t>(stored.int_value()) +
                       static_cast<std::uint32_t>(incoming.int_value());
      stored = Signal::make_int(static_cast<std::int32_t>(sum));
      return true;
    }
    case SignalKind::Bool:
      stored = Signal::make_bool(stored.bool_value() || incoming.bool_value());
      return true;
    case SignalKind::Vec2: {
      const Vec2 a = stored.vec2_value();
      const Vec2 b = incoming.vec2_value();
      stored = Signal::make_vec2(a.x + b.x, a.y + b.y);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// --- SignalBank -----------------------------------------------------------------------------

void SignalBank::grow(PinId id) {
  slots_.resize(static_cast<std::size_t>(id) + 1);
  size_ = slots_.size();
  touched_.resize(static_cast<std::size_t>(id) + 1, 0);
  touched_list_.resize(static_cast<std::size_t>(id) + 1);
}

void SignalBank::set_past_end(PinId id, Signal signal) {
  grow(id);
  set(id, signal);
}

Signal SignalBank::take(PinId id) {
  if (id >= size_ || slots_[id].is_empty()) return Signal();
  const Signal out = slots_[id];
  slots_[id] = Signal();
  --set_count_;
  return out;
}

void SignalBank::clear_touched() {
  // Through local pointers: the byte stores may alias the vectors' own members, which would
  // otherwise be read again on every pass.
  Signal* const slots = slots_.data();
  std::uint8_t* const touched = touched_.data();
  for (PinId id : touched_list()) {
    slots[id] = Signal();
    touched[id] = 0;
  }
  touched_count_ = 0;
  set_count_ = 0;
  low_bits_ = {};
}

void SignalBank::assign_from(const SignalBank& other) {
  // A slot holds a value only after a set, which touches it, so only the touched slots of
  // either bank can differ from empty: those are reset and copied instead of every slot (the
  // slot array runs to the highest id, past the whole catalogue once a dynamic pin is
  // written). The buffers are reused, which keeps a per-tick clone free of allocations once
  // sizes have settled.
  const std::span<const PinId> mine = touched_list();
  const std::span<const PinId> theirs = other.touched_list();
  if (mine.size() == theirs.size() && size_ == other.size_ &&
      std::equal(mine.begin(), mine.end(), theirs.begin())) {
    // The same pins were written, in the same order, as in the last copy (the steady tick): the
    // touched marks and list already match, so only the values are copied.
    for (const PinId id : theirs) slots_[id] = other.slots_[id];
    set_count_ = other.set_count_;
    return;
  }
  for (const PinId id : mine) {
    slots_[id] = Signal();
    touched_[id] = 0;
  }
  slots_.resize(other.size_);
  size_ = other.size_;
  touched_.resize(other.touched_.size(), 0);
  touched_list_.resize(other.touched_list_.size());
  for (const PinId id : theirs) {
    slots_[id] = other.slots_[id];
    touched_[id] = 1;
  }
  std::copy(theirs.begin(), theirs.end(), touched_list_.begin());
  touched_count_ = other.touched_count_;
  set_count_ = other.set_count_;
  low_bits_ = other.low_bits_;
}

// --- iterators ------------------------------------------------------------------------------

void BusPinIterator::settle() {
  while (bank_ < end_) {
    const SignalBank& b = bus_->banks_[bank_];
    const auto list = b.touched_list();
    const auto slots = b.slots();
    while (pos_ < list.size()) {
      const PinId id = list[pos_];
      if (id < slots.size() && !slots[id].is_empty()) return;
      ++pos_;
    }
    ++bank_;
    pos_ = 0;
  }
  pos_ = 0;
}

// --- BusMap: construction ----------------------------------------------------------------------

BusMap::BusMap(BusMap&& other) noexcept
    : bank_names_(std::move(other.bank_names_)),
      dynamic_pin_names_(std::move(other.dynamic_pin_names_)),
      banks_(std::move(other.banks_)),
      bank_ids_(std::move(other.bank_ids_)),
      dynamic_pin_ids_(std::move(other.dynamic_pin_ids_)),
      generation_(std::exchange(other.generation_, 0)),
      stamp_(next_stamp()) {
  other.reset_to_new();
}

BusMap::BusMap(const BusMap& other)
    : bank_names_(other.bank_names_),
      dynamic_pin_names_(other.dynamic_pin_names_),
      banks_(other.banks_),
      bank_ids_(other.bank_ids_),
      dynamic_pin_ids_(other.dynamic_pin_ids_),
      generation_(other.generation_),
      rewrite_pos_(other.rewrite_pos_),
      stamp_(next_stamp()) {}

BusMap& BusMap::operator=(BusMap&& other) noexcept {
  if (this != &other) {
    bank_names_ = std::move(other.bank_names_);
    dynamic_pin_names_ = std::move(other.dynamic_pin_names_);
    banks_ = std::move(other.banks_);
    bank_ids_ = std::move(other.bank_ids_);
    dynamic_pin_ids_ = std::move(other.dynamic_pin_ids_);
    generation_ = std::exchange(other.generation_, 0);
    stamp_ = next_stamp();
    other.reset_to_new();
  }
  return *this;
}

void BusMap::reset_to_new() noexcept {
  stamp_ = next_stamp();
  bank_names_.clear();
  dynamic_pin_names_.clear();
  banks_.clear();
  bank_ids_.clear();
  dynamic_pin_ids_.clear();
  generation_ = 0;
}

// --- BusMap: resolution -----------------------------------------------------------------------

void BusMap::renew_generation() {
  generation_ = g_next_generation.fetch_add(1, std::memory_order_relaxed);
}

BankId BusMap::bank_index(std::string_view key) {
  if (auto found = bank_ids_.find(key, bank_names_)) return *found;
  const auto id = static_cast<BankId>(banks_.size());
  renew_generation();
  bank_names_.emplace_back(key);
  bank_ids_.insert(id, bank_names_);
  banks_.emplace_back();
  return id;
}

PinId BusMap::pin_index(std::string_view name) {
  if (auto id = pin_catalog().index_of(name)) return *id;
  if (auto found = dynamic_pin_ids_.find(name, dynamic_pin_names_)) {
    return static_cast<PinId>(kCatalogSize) + *found;
  }
  const auto index = static_cast<std::uint32_t>(dynamic_pin_names_.size());
  renew_generation();
  dynamic_pin_names_.emplace_back(name);
  dynamic_pin_ids_.insert(index, dynamic_pin_names_);
  return static_cast<PinId>(kCatalogSize) + index;
}

std::string_view BusMap::pin_name(PinId id) const {
  if (id < kCatalogSize) return pin_catalog().name(id);
  return dynamic_pin_names_[id - kCatalogSize];
}

// --- BusMap: reading ------------------------------------------------------------------------

std::span<const Signal> BusMap::bank_slots(std::string_view key) const {
  const SignalBank* b = bank(key);
  return b ? b->slots() : std::span<const Signal>();
}

BusPinRange BusMap::iter_bank(std::string_view key) const {
  const auto id = find_bank(key);
  if (!id) return {};
  return {BusPinIterator(this, *id, *id + 1), BusPinIterator(this, *id + 1, *id + 1)};
}

BusPinRange BusMap::iter_all_pins() const {
  const auto n = static_cast<BankId>(banks_.size());
  return {BusPinIterator(this, 0, n), BusPinIterator(this, n, n)};
}

// --- BusMap: writing ------------------------------------------------------------------------

void BusMap::set(std::string_view key, std::string_view name, Signal signal) {
  const BankId b = bank_index(key);
  const PinId p = pin_index(name);
  banks_[b].set(p, signal);
}

void BusMap::set_owned(std::string key, std::string name, Signal signal) {
  set(std::string_view(key), std::string_view(name), signal);
}

Signal BusMap::take(std::string_view key, std::string_view name) {
  const auto resolved = resolve_pin(key, name);
  if (!resolved) return Signal();
  return banks_[resolved->first].take(resolved->second);
}

void BusMap::accumulate(std::string_view key, std::string_view name, Signal signal) {
  const BankId b = bank_index(key);
  accumulate(b, pin_index(name), signal);
}

void BusMap::accumulate(BankId b, PinId p, Signal signal) {
  SignalBank& bank = banks_[b];
  if (p >= bank.size_ || bank.slots_[p].is_empty()) {
    bank.set(p, signal);
    return;
  }
  Signal& stored = bank.slot(p);
  if (!merge_into(stored, signal, false)) stored = signal;
}

void BusMap::accumulate_unit(std::string_view key, std::string_view name, Signal signal) {
  const BankId b = bank_index(key);
  const PinId p = pin_index(name);
  SignalBank& bank = banks_[b];
  if (p >= bank.size_ || bank.slots_[p].is_empty()) {
    bank.set(p, signal);
    return;
  }
  Signal& stored = bank.slot(p);
  if (merge_into(stored, signal, true)) return;
  stored = signal.is_float() ? Signal::make_float(clamp_unit(signal.float_value())) : signal;
}

void BusMap::write_if_stronger(std::string_view key, std::string_view name, Signal signal) {
  if (const Signal* stored = get(key, name)) {
    // A NaN on either side fails the comparison and the new signal is written.
    if (strength(*stored) >= strength(signal)) return;
  }
  set(key, name, signal);
}

// --- BusMap: bank copies --------------------------------------------------------------------

void BusMap::fill_static_pins(std::string_view key, std::span<const Signal> slots) {
  SignalBank& bank = banks_[bank_index(key)];
  const std::size_t n = std::min(slots.size(), kDevicePinCount);
  for (std::size_t i = 0; i < n; ++i) {
    if (slots[i].is_empty()) continue;
    if (bank.get(static_cast<PinId>(i)) != nullptr) continue;
    bank.set(static_cast<PinId>(i), slots[i]);
  }
}

namespace {

// Marks the device pins that bank touched since its last clear: every pin that holds a value,
// and any whose value was taken out again. For merges that read each marked pin and skip the
// empty ones, which spares the walk a read of every slot.
void mark_touched_device_pins(const SignalBank& bank, std::uint64_t (&touched)[2]) {
  static_assert(kDevicePinCount > 64 && kDevicePinCount <= 128);
  const auto& bits = bank.touched_low_bits();
  touched[0] |= bits[0];
  touched[1] |= bits[1] & ((std::uint64_t{1} << (kDevicePinCount - 64)) - 1);
}

// Marks the device pins that hold a value in bank. A slot holds a value only after a set, which
// touches it, so only the touched pins need a look.
void mark_device_pins(const SignalBank& bank, std::uint64_t (&present)[2]) {
  std::uint64_t touched[2] = {0, 0};
  mark_touched_device_pins(bank, touched);
  const auto slots = bank.slots();
  for (std::size_t w = 0; w < 2; ++w) {
    for (std::uint64_t bits = touched[w]; bits != 0; bits &= bits - 1) {
      const std::size_t id = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      if (!slots[id].is_empty()) present[w] |= std::uint64_t{1} << (id & 63);
    }
  }
}

// Writes value(id) into the bank for each present device pin that has one, in id order: exactly
// the pins, in the order, that a walk over every device pin would write.
template <class Value>
void write_present(SignalBank& to, const std::uint64_t (&present)[2], const Value& value) {
  for (std::size_t w = 0; w < 2; ++w) {
    for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
      const auto id = static_cast<PinId>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      // Copied out before the write: the value may come from the bank itself, which set may grow.
      if (const Signal* v = value(id)) {
        const Signal copy = *v;
        to.set(id, copy);
      }
    }
  }
}

}  // namespace

void BusMap::fill_static_pins(BankId target, const SignalBank* from) {
  if (from == nullptr) return;
  // Visited in id order, as the walk over the slots of the overload above.
  std::uint64_t present[2] = {0, 0};
  mark_device_pins(*from, present);
  for (std::size_t w = 0; w < 2; ++w) {
    for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
      const auto id = static_cast<PinId>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      if (banks_[target].get(id) != nullptr) continue;
      // Copied out before the write: from may be the target bank, and set may grow it.
      const Signal v = from->slots()[id];
      banks_[target].set(id, v);
    }
  }
}

template <class Fallback>
void BusMap::merge_present(BankId target, std::optional<BankId> source,
                           const std::uint64_t (&present)[2], const Fallback& fallback) {
  const SignalBank* from = source ? &banks_[*source] : nullptr;
  write_present(banks_[target], present, [&](PinId id) -> const Signal* {
    if (const Signal* s = from != nullptr ? from->get(id) : nullptr) return s;
    return fallback(id);
  });
}

void BusMap::merge_bank(std::string_view key, std::string_view source_key,
                        std::span<const Signal> fallback) {
  const BankId target = bank_index(key);
  std::optional<BankId> source;
  if (!source_key.empty()) source = find_bank(source_key);
  // The device pins that hold a value in the source (from its touched list) or the fallback.
  std::uint64_t present[2] = {0, 0};
  if (source) mark_device_pins(banks_[*source], present);
  const std::size_t fallback_pins = std::min(fallback.size(), kDevicePinCount);
  for (std::size_t i = 0; i < fallback_pins; ++i) {
    if (!fallback[i].is_empty()) present[i >> 6] |= 1ull << (i & 63);
  }
  merge_present(target, source, present, [&](PinId id) -> const Signal* {
    return id < fallback.size() && !fallback[id].is_empty() ? &fallback[id] : nullptr;
  });
}

void BusMap::merge_bank(BankId target, std::optional<BankId> source, const SignalBank* fallback) {
  // Both banks are read for a value in each marked slot, skipping an empty one, so their touched
  // pins will do.
  std::uint64_t present[2] = {0, 0};
  if (source) mark_touched_device_pins(banks_[*source], present);
  if (fallback != nullptr) mark_touched_device_pins(*fallback, present);
  const std::size_t end = present[1] != 0
                              ? 128 - static_cast<std::size_t>(std::countl_zero(present[1]))
                              : 64 - static_cast<std::size_t>(std::countl_zero(present[0]));
  if (end > banks_[target].slots().size()) {
    // Some write grows the target, which may be the source or the fallback: read through get.
    merge_present(target, source, present, [&](PinId id) -> const Signal* {
      return fallback != nullptr ? fallback->get(id) : nullptr;
    });
    return;
  }
  // Every write lands in a slot the target has (the steady tick), so no bank grows and the slot
  // arrays can be taken once.
  const std::span<const Signal> first =
      source ? banks_[*source].slots() : std::span<const Signal>();
  const std::span<const Signal> second =
      fallback != nullptr ? fallback->slots() : std::span<const Signal>();
  SignalBank& into = banks_[target];
  if (into.touched_count_ == 0 && into.set_count_ == 0 && source != target &&
      (fallback == nullptr || fallback != &into)) {
    // A bank written nothing since its last clear (a node's bank as the tick starts): every slot
    // is empty and unmarked, so each write lists its id without a test, and the ids written are
    // the catalogue bits, in the id order of the walk.
    Signal* const slots = into.slots_.data();
    std::uint8_t* const marks = into.touched_.data();
    PinId* const list = into.touched_list_.data();
    std::size_t count = 0;
    std::array<std::uint64_t, SignalBank::kLowIds / 64> written{};
    for (std::size_t w = 0; w < 2; ++w) {
      for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
        const auto id =
            static_cast<PinId>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        const Signal* v = nullptr;
        if (id < first.size() && !first[id].is_empty()) {
          v = &first[id];
        } else if (id < second.size() && !second[id].is_empty()) {
          v = &second[id];
        } else {
          continue;
        }
        slots[id] = *v;
        marks[id] = 1;
        list[count++] = id;
        written[w] |= bits & -bits;
      }
    }
    into.touched_count_ = count;
    into.set_count_ = count;
    into.low_bits_ = written;
    return;
  }
  SignalBank::Writer to(into);
  for (std::size_t w = 0; w < 2; ++w) {
    for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
      const auto id = static_cast<PinId>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      // Copied out before the write: the value may come from the target itself.
      if (id < first.size() && !first[id].is_empty()) {
        const Signal v = first[id];
        to.set(id, v);
      } else if (id < second.size() && !second[id].is_empty()) {
        const Signal v = second[id];
        to.set(id, v);
      }
    }
  }
}

void BusMap::copy_pins(std::string_view source_key, std::string_view target_key, PinId lowest) {
  const auto source = find_bank(source_key);
  if (!source) return;
  copy_pins(*source, bank_index(target_key), lowest);
}

void BusMap::copy_pins(BankId source, BankId target, PinId lowest) {
  if (target == source) return;
  const SignalBank& from = banks_[source];
  SignalBank& to = banks_[target];
  for (PinId id : from.touched_list()) {
    if (id < lowest || id >= from.size_ || from.slots_[id].is_empty()) continue;
    to.set(id, from.slots_[id]);
  }
}

void BusMap::copy_dynamic_pins(std::string_view source_key, std::string_view target_key) {
  copy_pins(source_key, target_key, static_cast<PinId>(kDevicePinCount));
}

void BusMap::copy_written(std::string_view source_key, std::string_view target_key) {
  copy_pins(source_key, target_key, 0);
}

void BusMap::copy_dynamic_pins(BankId source, BankId target) {
  copy_pins(source, target, static_cast<PinId>(kDevicePinCount));
}

void BusMap::copy_written(BankId source, BankId target) {
  copy_pins(source, target, 0);
}

// --- BusMap: whole bus ----------------------------------------------------------------------

void BusMap::clear() {
  stamp_ = next_stamp();
  if (banks_.size() > kMaxBanksBeforeReset ||
      dynamic_pin_names_.size() > kMaxDynamicPinsBeforeReset) {
    renew_generation();
    banks_.clear();
    bank_names_.clear();
    dynamic_pin_names_.clear();
    bank_ids_.clear();
    dynamic_pin_ids_.clear();
    return;
  }
  for (SignalBank& bank : banks_) bank.clear();
}

bool BusMap::begin_rewrite() {
  if (banks_.size() > kMaxBanksBeforeReset ||
      dynamic_pin_names_.size() > kMaxDynamicPinsBeforeReset) {
    return false;
  }
  // Each listed pin counted once: a fresh write of each would count the same.
  for (const SignalBank& bank : banks_) {
    if (bank.set_count_ != bank.touched_count_) return false;
  }
  rewrite_pos_.assign(banks_.size(), 0);
  return true;
}

bool BusMap::end_rewrite() const {
  if (rewrite_pos_.size() != banks_.size()) return false;
  for (std::size_t b = 0; b < banks_.size(); ++b) {
    if (rewrite_pos_[b] != banks_[b].touched_count_) return false;
  }
  return true;
}

bool BusMap::pin_counts(std::vector<std::uint32_t>& out) const {
  out.clear();
  for (const SignalBank& bank : banks_) {
    if (bank.set_count_ != bank.touched_count_) return false;
    out.push_back(static_cast<std::uint32_t>(bank.touched_count_));
  }
  return true;
}

bool BusMap::holds_pin_counts(std::span<const std::uint32_t> counts) const {
  if (counts.size() != banks_.size()) return false;
  for (std::size_t b = 0; b < banks_.size(); ++b) {
    const SignalBank& bank = banks_[b];
    if (bank.touched_count_ != counts[b] || bank.set_count_ != counts[b]) return false;
  }
  return true;
}

void BusMap::clone_from(const BusMap& other) {
  if (this == &other) return;
  stamp_ = next_stamp();
  if (generation_ != other.generation_) {
    bank_names_ = other.bank_names_;
    dynamic_pin_names_ = other.dynamic_pin_names_;
    bank_ids_ = other.bank_ids_;
    dynamic_pin_ids_ = other.dynamic_pin_ids_;
    generation_ = other.generation_;
  }
  const std::size_t common = std::min(banks_.size(), other.banks_.size());
  if (banks_.size() > other.banks_.size()) banks_.resize(other.banks_.size());
  for (std::size_t i = 0; i < common; ++i) banks_[i].assign_from(other.banks_[i]);
  for (std::size_t i = common; i < other.banks_.size(); ++i) banks_.push_back(other.banks_[i]);
}

}  // namespace tavix::core
