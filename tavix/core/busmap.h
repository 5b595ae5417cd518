// The signal bus: banks of signal slots, one bank per bank key, one slot per pin id.
//
// A bus is owned by one thread and takes no locks. Bank ids and pin ids are handed out on first
// use and stay valid until the bus resets itself in clear() (past 4096 banks or 8192 dynamic
// pin names). Nothing here reports an error: a missing bank, pin or value reads as nothing, and
// writes create what they need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/name_index.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/signal.h"
#include "tavix/core/string_hash.h"

namespace tavix::core {

using BankId = std::uint32_t;

// A bus resets at the clear that finds more banks or dynamic pin names than these.
inline constexpr std::size_t kMaxBanksBeforeReset = 4096;
inline constexpr std::size_t kMaxDynamicPinsBeforeReset = 8192;

// The slots of one bank key. The touched bookkeeping lets a clear visit only what was written.
class SignalBank {
 public:
  SignalBank() = default;
  SignalBank(const SignalBank&) = default;
  SignalBank& operator=(const SignalBank&) = default;
  // A moved-from bank is left empty, with its counts: they must never outlive the storage.
  SignalBank(SignalBank&& other) noexcept { *this = std::move(other); }
  SignalBank& operator=(SignalBank&& other) noexcept {
    if (this != &other) {
      slots_ = std::exchange(other.slots_, {});
      size_ = std::exchange(other.size_, 0);
      touched_ = std::exchange(other.touched_, {});
      touched_list_ = std::exchange(other.touched_list_, {});
      touched_count_ = std::exchange(other.touched_count_, 0);
      set_count_ = std::exchange(other.set_count_, 0);
      low_bits_ = std::exchange(other.low_bits_, {});
    }
    return *this;
  }

  // The one slot writer: grows the slots as needed, counts a write into an empty slot and
  // records the id as touched the first time since the last clear. Writing the empty signal
  // into an empty slot still counts and touches. Inline: every bus write of a tick ends here.
  // Kept inline in every caller: a call would pass the signal through memory and save
  // registers around the growing path, which costs more than the write itself.
  [[gnu::always_inline]] void set(PinId id, Signal signal) {
    if (id >= size_) [[unlikely]] {
      set_past_end(id, signal);
      return;
    }
    Signal& slot = slots_[id];
    if (slot.is_empty()) {
      ++set_count_;
      std::uint8_t& mark = touched_[id];
      if (mark == 0) {
        // The list has room for every slot, and each slot is listed at most once. Listed before
        // the mark is set: a byte store may alias anything, so members read after it are read
        // again.
        touched_list_[touched_count_++] = id;
        mark = 1;
        if (id < kLowIds) low_bits_[id >> 6] |= std::uint64_t{1} << (id & 63);
      }
    }
    slot = signal;
  }

  // The slot's signal, or nothing when the id is past the slots or the slot is empty.
  const Signal* get(PinId id) const {
    if (id >= size_ || slots_[id].is_empty()) return nullptr;
    return &slots_[id];
  }
  // Moves the signal out and leaves the empty signal; the bookkeeping of touched ids stays.
  Signal take(PinId id);
  // Resets every touched slot and the bookkeeping; the slot array keeps its length. A bank
  // written nothing since the last clear costs one test.
  void clear() {
    if (touched_count_ != 0 || set_count_ != 0) clear_touched();
  }
  // Overwrites this bank from other, reusing this bank's buffers.
  void assign_from(const SignalBank& other);
  SignalBank clone() const { return *this; }

  std::span<const Signal> slots() const { return {slots_.data(), size_}; }
  std::span<const std::uint8_t> touched() const { return touched_; }
  std::span<const PinId> touched_list() const { return {touched_list_.data(), touched_count_}; }
  // The ids below kLowIds (the whole catalogue) of the touched list, as bits by id: lets a merge
  // learn which catalogue pins a bank was written without walking its list.
  static constexpr std::size_t kLowIds = 256;
  const std::array<std::uint64_t, kLowIds / 64>& touched_low_bits() const { return low_bits_; }
  std::uint64_t set_count() const { return set_count_; }

 private:
  friend class BusMap;
  // Direct slot access for the in-place merges; the id must be below slots().size().
  Signal& slot(PinId id) { return slots_[id]; }
  // Makes the slot arrays long enough for id.
  void grow(PinId id);
  // Writes many slots of a bank that none of them grows, with the bank's arrays and counts held
  // in locals: a byte store may alias any member, so through the bank itself each write would
  // load them all again. The counts are written back when the writer goes; the bank is not
  // touched otherwise meanwhile.
  class Writer {
   public:
    explicit Writer(SignalBank& bank)
        : bank_(bank),
          slots_(bank.slots_.data()),
          marks_(bank.touched_.data()),
          list_(bank.touched_list_.data()),
          count_(bank.touched_count_),
          sets_(bank.set_count_),
          low_bits_(bank.low_bits_) {}
    ~Writer() {
      bank_.touched_count_ = count_;
      bank_.set_count_ = sets_;
      bank_.low_bits_ = low_bits_;
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // As SignalBank::set, for an id below slots().size().
    void set(PinId id, Signal signal) {
      Signal& slot = slots_[id];
      if (slot.is_empty()) {
        ++sets_;
        if (marks_[id] == 0) {
          list_[count_++] = id;
          marks_[id] = 1;
          if (id < kLowIds) low_bits_[id >> 6] |= std::uint64_t{1} << (id & 63);
        }
      }
      slot = signal;
    }

   private:
    SignalBank& bank_;
    Signal* slots_;
    std::uint8_t* marks_;
    PinId* list_;
    std::size_t count_;
    std::uint64_t sets_;
    std::array<std::uint64_t, kLowIds / 64> low_bits_;
  };
  // set for an id past the slots: grows them, then writes.
  [[gnu::noinline]] void set_past_end(PinId id, Signal signal);
  void clear_touched();

  std::vector<Signal> slots_;
  // slots_.size(), kept apart: every read and write checks it, and a size of 20-byte elements
  // costs a division.
  std::size_t size_ = 0;
  std::vector<std::uint8_t> touched_;
  // The touched ids in first-write order: the first touched_count_ entries. The storage is as
  // long as the slot array, so that listing an id never has to grow it.
  std::vector<PinId> touched_list_;
  std::size_t touched_count_ = 0;
  std::uint64_t set_count_ = 0;
  std::array<std::uint64_t, kLowIds / 64> low_bits_{};
};

// One pin as the bus iterators yield it.
struct BusPin {
  std::string_view bank;  // bank key
  std::string_view name;  // pin name
  BankId bank_id;
  PinId pin_id;
  Signal signal;
};

// One bank as iter_banks yields it.
struct BusBank {
  BankId id;
  std::string_view key;
  const SignalBank& bank;
};

class BusMap;

// Walks the touched, non-empty pins of a run of banks in bank-id order, each bank's pins in the
// order they were first written.
class BusPinIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = BusPin;
  using difference_type = std::ptrdiff_t;
  using reference = BusPin;
  using pointer = void;

  BusPinIterator() = default;
  BusPin operator*() const;
  BusPinIterator& operator++() {
    ++pos_;
    settle();
    return *this;
  }
  void operator++(int) { ++*this; }
  friend bool operator==(const BusPinIterator& a, const BusPinIterator& b) {
    return a.bank_ == b.bank_ && a.pos_ == b.pos_;
  }

 private:
  friend class BusMap;
  BusPinIterator(const BusMap* bus, BankId bank, BankId end) : bus_(bus), bank_(bank), end_(end) {
    settle();
  }
  void settle();  // advances to the next non-empty touched slot, or to the end

  const BusMap* bus_ = nullptr;
  BankId bank_ = 0;
  BankId end_ = 0;
  std::size_t pos_ = 0;
};

struct BusPinRange {
  BusPinIterator first;
  BusPinIterator last;
  BusPinIterator begin() const { return first; }
  BusPinIterator end() const { return last; }
};

class BusBankIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = BusBank;
  using difference_type = std::ptrdiff_t;
  using reference = BusBank;
  using pointer = void;

  BusBankIterator() = default;
  BusBank operator*() const;
  BusBankIterator& operator++() {
    ++id_;
    return *this;
  }
  void operator++(int) { ++id_; }
  friend bool operator==(const BusBankIterator& a, const BusBankIterator& b) {
    return a.id_ == b.id_;
  }

 private:
  friend class BusMap;
  BusBankIterator(const BusMap* bus, BankId id) : bus_(bus), id_(id) {}
  const BusMap* bus_ = nullptr;
  BankId id_ = 0;
};

struct BusBankRange {
  BusBankIterator first;
  BusBankIterator last;
  BusBankIterator begin() const { return first; }
  BusBankIterator end() const { return last; }
};

class BusMap {
 public:
  BusMap() = default;
  // Copies share the generation and hence the tables' ids (not the stamp).
  BusMap(const BusMap& other);
  BusMap& operator=(const BusMap& other) {
    clone_from(other);
    return *this;
  }
  // A moved-from bus is a new, empty bus (generation 0), so it never claims to share tables
  // that it no longer has.
  BusMap(BusMap&& other) noexcept;
  BusMap& operator=(BusMap&& other) noexcept;

  // --- resolution -------------------------------------------------------------------------
  // The bank id of key, creating the bank (and renewing the generation) when new.
  BankId bank_index(std::string_view key);
  // The pin id of name: its catalogue id, or its dynamic id (creating it, and renewing the
  // generation, when new). Any string is accepted, the empty string included.
  PinId pin_index(std::string_view name);
  // Looks up without creating.
  std::optional<std::pair<BankId, PinId>> resolve_pin(std::string_view key,
                                                      std::string_view name) const;
  std::optional<BankId> find_bank(std::string_view key) const;
  std::optional<PinId> find_pin(std::string_view name) const;
  // The name of a pin id this bus handed out since its last reset.
  std::string_view pin_name(PinId id) const;
  std::string_view bank_name(BankId id) const { return bank_names_[id]; }

  // --- reading ----------------------------------------------------------------------------
  // The signal, or nothing when the bank, the pin or the value is missing. Creates nothing.
  // The pointer is valid until the next write to this bus.
  const Signal* get(std::string_view key, std::string_view name) const;
  // The bank of key, or nothing.
  const SignalBank* bank(std::string_view key) const;
  const SignalBank& bank_at(BankId id) const { return banks_[id]; }
  SignalBank& bank_at(BankId id) { return banks_[id]; }
  // The slot array of the bank of key; empty when the bank is missing.
  std::span<const Signal> bank_slots(std::string_view key) const;
  std::size_t bank_count() const { return banks_.size(); }
  std::size_t dynamic_pin_count() const { return dynamic_pin_names_.size(); }
  std::uint64_t generation() const { return generation_; }

  // The touched, non-empty pins of one bank in first-write order; nothing for a missing bank.
  BusPinRange iter_bank(std::string_view key) const;
  // Every bank in bank-id order.
  BusBankRange iter_banks() const {
    return {BusBankIterator(this, 0), BusBankIterator(this, static_cast<BankId>(banks_.size()))};
  }
  // The pins of iter_bank for every bank in bank-id order.
  BusPinRange iter_all_pins() const;

  // --- writing ----------------------------------------------------------------------------
  void set(std::string_view key, std::string_view name, Signal signal);
  void set_owned(std::string key, std::string name, Signal signal);
  // Moves the value out, leaving the empty signal; the empty signal when anything is missing.
  Signal take(std::string_view key, std::string_view name);
  // Merges a contribution: sums of Float, Int (wrapping) and Vec2, or of Bool; any other pairing
  // replaces the stored value.
  void accumulate(std::string_view key, std::string_view name, Signal signal);
  // The same into a bank and pin of this bus by their ids.
  void accumulate(BankId bank, PinId id, Signal signal);
  // As accumulate, with Float results held to 0..1 (a Float written into an empty slot is
  // stored as given).
  void accumulate_unit(std::string_view key, std::string_view name, Signal signal);
  // Writes only when the new signal is stronger than the stored one (ties keep the stored).
  void write_if_stronger(std::string_view key, std::string_view name, Signal signal);

  // --- bank copies ------------------------------------------------------------------------
  // Fills the device pins of key's bank that are missing or empty from the given slots.
  void fill_static_pins(std::string_view key, std::span<const Signal> slots);
  // Overwrites key's device pins from the source bank, or from the fallback where the source
  // has no value.
  void merge_bank(std::string_view key, std::string_view source_key,
                  std::span<const Signal> fallback);
  // Copies every written pin that is not a device pin from source to target.
  void copy_dynamic_pins(std::string_view source_key, std::string_view target_key);
  // Copies every written pin from source to target.
  void copy_written(std::string_view source_key, std::string_view target_key);

  // The same by bank ids, for callers that keep the ids from tick to tick (valid while the
  // generation they were found under holds). A source is a bank of this bus or nothing; the
  // fallback and the static pins may come from a bank of any bus, or nothing.
  void fill_static_pins(BankId target, const SignalBank* from);
  void merge_bank(BankId target, std::optional<BankId> source, const SignalBank* fallback);
  void copy_dynamic_pins(BankId source, BankId target);
  void copy_written(BankId source, BankId target);

  // --- rewriting in place -----------------------------------------------------------------
  // A writer that clears the bus and writes the same pins in the same order every time (each
  // pin once) may instead rewrite the values in place: the banks then end exactly as the clear
  // and the writes would leave them, without redoing the bookkeeping of touched pins.
  // begin_rewrite() is false when that cannot hold (a clear would reset the bus, or a pin was
  // taken out since the writes); rewrite() is false when the pin is not its bank's next one;
  // end_rewrite() is false when a pin written before was not rewritten. After any false the
  // values are partly rewritten: the writer clears the bus and writes as usual.
  bool begin_rewrite();
  bool rewrite(BankId bank, PinId id, Signal signal) {
    if (bank >= rewrite_pos_.size()) return false;
    SignalBank& b = banks_[bank];
    const std::uint32_t pos = rewrite_pos_[bank];
    if (pos >= b.touched_count_ || b.touched_list_[pos] != id) return false;
    b.slots_[id] = signal;
    rewrite_pos_[bank] = pos + 1;
    return true;
  }
  bool end_rewrite() const;

  // --- overwriting values -------------------------------------------------------------------
  // Faster still for such a writer when the bus has not changed since its last writes: the
  // stamp changes with every clear, copy or move of the bus (writes leave it), and the pin
  // counts say how many pins each bank holds. While a bus has the stamp it had when the writer
  // recorded the counts and still has those counts (holds_pin_counts), it holds exactly the pins
  // the writer wrote, in its order: overwriting each value then ends as the clear and the writes
  // would. Stamps are never handed out twice, to any bus.
  std::uint64_t stamp() const { return stamp_; }
  // Whether the next clear keeps the tables (and with them every id handed out): false when it
  // would reset the bus.
  bool clear_keeps_tables() const {
    return banks_.size() <= kMaxBanksBeforeReset &&
           dynamic_pin_names_.size() <= kMaxDynamicPinsBeforeReset;
  }
  // The number of pins of every bank, by bank id; false when some bank has a pin taken out.
  bool pin_counts(std::vector<std::uint32_t>& out) const;
  bool holds_pin_counts(std::span<const std::uint32_t> counts) const;
  // Writes the value of a pin that holds one, by its ids, changing nothing else.
  void overwrite(BankId bank, PinId id, Signal signal) { banks_[bank].slots_[id] = signal; }
  // The slot of a pin that holds a value, for a writer that overwrites it again and again
  // without finding the bank each time: it stays the slot while the stamp holds and no write
  // grows the bank.
  Signal* slot_place(BankId bank, PinId id) { return &banks_[bank].slots_[id]; }

  // --- whole bus --------------------------------------------------------------------------
  // Empties the bus for a new tick, or resets it when it has grown past its limits.
  void clear();
  // Makes this bus an equal copy of other, reusing this bus's storage.
  void clone_from(const BusMap& other);

 private:
  friend class BusPinIterator;
  friend class BusBankIterator;

  void renew_generation();
  void reset_to_new() noexcept;
  void copy_pins(std::string_view source_key, std::string_view target_key, PinId lowest);
  void copy_pins(BankId source, BankId target, PinId lowest);
  template <class Fallback>
  void merge_present(BankId target, std::optional<BankId> source, const std::uint64_t (&present)[2],
                     const Fallback& fallback);

  std::vector<std::string> bank_names_;
  std::vector<std::string> dynamic_pin_names_;
  std::vector<SignalBank> banks_;
  NameIndex bank_ids_;
  NameIndex dynamic_pin_ids_;
  std::uint64_t generation_ = 0;
  std::vector<std::uint32_t> rewrite_pos_;  // per bank: its pins rewritten so far
  std::uint64_t stamp_ = 0;                 // 0: a new bus, never cleared, copied or moved
};

// The lookups every tick makes many times over, inline.
inline std::optional<BankId> BusMap::find_bank(std::string_view key) const {
  return bank_ids_.find(key, bank_names_);
}

inline std::optional<PinId> BusMap::find_pin(std::string_view name) const {
  if (auto id = pin_catalog().index_of(name)) return *id;
  const auto found = dynamic_pin_ids_.find(name, dynamic_pin_names_);
  if (!found) return std::nullopt;
  return static_cast<PinId>(kCatalogSize) + *found;
}

inline std::optional<std::pair<BankId, PinId>> BusMap::resolve_pin(std::string_view key,
                                                                   std::string_view name) const {
  const auto bank = find_bank(key);
  if (!bank) return std::nullopt;
  const auto pin = find_pin(name);
  if (!pin) return std::nullopt;
  return std::pair{*bank, *pin};
}

inline const Signal* BusMap::get(std::string_view key, std::string_view name) const {
  const auto resolved = resolve_pin(key, name);
  if (!resolved) return nullptr;
  return banks_[resolved->first].get(resolved->second);
}

inline const SignalBank* BusMap::bank(std::string_view key) const {
  const auto id = find_bank(key);
  return id ? &banks_[*id] : nullptr;
}

inline BusPin BusPinIterator::operator*() const {
  const SignalBank& b = bus_->banks_[bank_];
  const PinId id = b.touched_list()[pos_];
  return {bus_->bank_names_[bank_], bus_->pin_name(id), bank_, id, b.slots()[id]};
}

inline BusBank BusBankIterator::operator*() const {
  return {id_, bus_->bank_names_[id_], bus_->banks_[id_]};
}

}  // namespace tavix::core
