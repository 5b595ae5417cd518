// An index from names to the small ids a bus hands out, for names held by the caller in a list
// (id = position). Open addressing over a cheap hash of the name's length and its first and last
// eight bytes: names on a bus are short and differ there, so a lookup costs two loads, a mix and
// one compare, where a string hash map would hash every byte and chase list nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/pin_catalog.h"

namespace tavix::core {

class NameIndex {
 public:
  // The id of name, given the list the ids index.
  std::optional<std::uint32_t> find(std::string_view name,
                                    std::span<const std::string> names) const {
    if (table_.empty()) return std::nullopt;
    const std::uint64_t h = PinCatalog::quick_hash(name);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Entry& e = table_[i];
      if (e.id_plus_one == 0) return std::nullopt;
      if (e.tag == tag && same_text(names[e.id_plus_one - 1], name)) return e.id_plus_one - 1;
    }
  }

  // Records names[id] under id; names must already hold it.
  void insert(std::uint32_t id, std::span<const std::string> names) {
    if ((count_ + 1) * 2 > table_.size()) rebuild(names, table_.empty() ? 16 : table_.size() * 2);
    place(id, names[id]);
    ++count_;
  }

  void clear() {
    table_.clear();
    count_ = 0;
  }

 private:
  struct Entry {
    std::uint32_t id_plus_one = 0;  // 0 marks a free entry
    std::uint32_t tag = 0;
  };

  void place(std::uint32_t id, std::string_view name) {
    const std::uint64_t h = PinCatalog::quick_hash(name);
    const std::size_t mask = table_.size() - 1;
    std::size_t i = h & mask;
    while (table_[i].id_plus_one != 0) i = (i + 1) & mask;
    table_[i] = {id + 1, static_cast<std::uint32_t>(h >> 32)};
  }

  void rebuild(std::span<const std::string> names, std::size_t size) {
    std::vector<Entry> old = std::move(table_);
    table_.assign(size, Entry{});
    for (const Entry& e : old) {
      if (e.id_plus_one != 0) place(e.id_plus_one - 1, names[e.id_plus_one - 1]);
    }
  }

  std::vector<Entry> table_;
  std::size_t count_ = 0;
};

}  // namespace tavix::core
