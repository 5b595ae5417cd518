#include "tavix/core/pin_key.h"

#include <functional>
#include <utility>
#include <vector>

namespace tavix::core {
namespace {

// Buffer pairs of dropped keys, reused by new keys on the same thread so that building keys
// for every sample does not allocate once buffers have grown to size.
constexpr std::size_t kPoolLimit = 64;

struct KeyPool {
  std::vector<std::pair<std::string, std::string>> buffers;
  KeyPool();
  ~KeyPool();
};

thread_local bool t_pool_gone = false;

KeyPool::KeyPool() {
  buffers.reserve(kPoolLimit);
}
KeyPool::~KeyPool() {
  t_pool_gone = true;
}

KeyPool* pool() {
  if (t_pool_gone) return nullptr;
  thread_local KeyPool p;
  return &p;
}

}  // namespace

std::size_t pin_key_hash(PinKeyView key) {
  // Both texts go through the same string hash, bank first, so an owned key and a borrowed
  // pair of the same texts hash alike.
  const std::hash<std::string_view> h;
  std::size_t seed = h(key.bank);
  seed ^= h(key.pin) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
  return seed;
}

PinKey::PinKey(std::string_view bank_key, std::string_view pin_name) {
  if (KeyPool* p = pool(); p != nullptr && !p->buffers.empty()) {
    bank = std::move(p->buffers.back().first);
    pin = std::move(p->buffers.back().second);
    p->buffers.pop_back();
  }
  bank.assign(bank_key);
  pin.assign(pin_name);
}

PinKey::~PinKey() {
  // Only buffers that own heap storage are worth keeping; short strings live inside the key.
  if (bank.capacity() <= std::string().capacity() && pin.capacity() <= std::string().capacity()) {
    return;
  }
  KeyPool* p = pool();
  if (p == nullptr || p->buffers.size() >= kPoolLimit) return;
  p->buffers.emplace_back(std::move(bank), std::move(pin));
}

std::size_t pin_key_pool_size() {
  KeyPool* p = pool();
  return p ? p->buffers.size() : 0;
}

}  // namespace tavix::core
