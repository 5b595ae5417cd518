// Bank key to bank key: an AutoMap selector's output bank stands for the bank it selected. The
// map is rebuilt on every tick, so clearing it keeps its entries and their text buffers for the
// next tick to reuse: a graph whose selectors have settled allocates nothing here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::graph {

class AliasMap {
 public:
  struct Entry {
    std::string alias;
    std::string source;
  };

  // Forgets every alias; the storage stays for the next tick.
  void clear() { size_ = 0; }

  // The source recorded for `alias`, claiming an entry with an empty source when there is none.
  std::string& operator[](std::string_view alias) {
    if (Entry* e = find_entry(alias)) return e->source;
    if (size_ == entries_.size()) entries_.emplace_back();
    Entry& e = entries_[size_++];
    e.alias.assign(alias);
    e.source.clear();
    return e.source;
  }
  void insert_or_assign(std::string_view alias, std::string_view source) {
    (*this)[alias].assign(source);
  }

  // The source recorded for `alias`, or null.
  const std::string* find(std::string_view alias) const {
    const Entry* e = const_cast<AliasMap*>(this)->find_entry(alias);
    return e != nullptr ? &e->source : nullptr;
  }

  // The aliases of this tick, in the order they were first recorded.
  const Entry* begin() const { return entries_.data(); }
  const Entry* end() const { return entries_.data() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // A graph holds few selectors, so a scan beats hashing and keeps the entries in one block.
  Entry* find_entry(std::string_view alias) {
    for (std::size_t i = 0; i < size_; ++i) {
      if (entries_[i].alias == alias) return &entries_[i];
    }
    return nullptr;
  }

  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

}  // namespace tavix::graph
