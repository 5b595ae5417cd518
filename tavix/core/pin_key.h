// The (bank key, pin name) pair used as a hash-map key for input samples. Maps keyed by PinKey
// are searched with borrowed (bank, pin) pairs without building a key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavix::core {

// A borrowed (bank, pin) pair.
struct PinKeyView {
  std::string_view bank;
  std::string_view pin;
};

std::size_t pin_key_hash(PinKeyView key);
inline bool pin_key_eq(PinKeyView a, PinKeyView b) {
  return a.bank == b.bank && a.pin == b.pin;
}

class PinKey {
 public:
  std::string bank;
  std::string pin;

  PinKey() = default;
  // Copies the two strings into a buffer pair taken from this thread's pool when it has one.
  PinKey(std::string_view bank_key, std::string_view pin_name);
  // Hands the buffers back to this thread's pool.
  ~PinKey();
  PinKey(const PinKey& other) : PinKey(other.view().bank, other.view().pin) {}
  PinKey& operator=(const PinKey& other) {
    bank.assign(other.bank);
    pin.assign(other.pin);
    return *this;
  }
  PinKey(PinKey&&) noexcept = default;
  PinKey& operator=(PinKey&&) noexcept = default;

  PinKeyView view() const { return {bank, pin}; }
  operator PinKeyView() const { return view(); }
  std::size_t hash() const { return pin_key_hash(view()); }

  friend bool operator==(const PinKey& a, const PinKey& b) { return pin_key_eq(a, b); }
};

// The number of buffer pairs waiting in this thread's pool.
std::size_t pin_key_pool_size();

// Not noexcept, so that libstdc++ stores each key's hash in its node and a lookup never rehashes
// the keys it walks past.
struct PinKeyHash {
  using is_transparent = void;
  std::size_t operator()(const PinKey& k) const { return k.hash(); }
  std::size_t operator()(PinKeyView k) const { return pin_key_hash(k); }
};

struct PinKeyEq {
  using is_transparent = void;
  bool operator()(PinKeyView a, PinKeyView b) const noexcept { return pin_key_eq(a, b); }
};

template <class V>
using PinKeyMap = std::unordered_map<PinKey, V, PinKeyHash, PinKeyEq>;
using PinKeySet = std::unordered_set<PinKey, PinKeyHash, PinKeyEq>;

}  // namespace tavix::core
