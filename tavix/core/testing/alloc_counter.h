// Counts heap allocations, for tests and benchmarks that show a path allocates nothing once it
// has settled. Linking this library replaces the program's global operator new and delete.
#pragma once

#include <cstddef>

namespace tavix::testing {

// Counts the allocations the calling thread makes while the counter lives. Counters nest: an
// inner counter does not stop an outer one.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const;
  // The bytes those allocations asked for (what was freed meanwhile included).
  std::size_t bytes() const;

 private:
  std::size_t start_;
  std::size_t start_bytes_;
};

}  // namespace tavix::testing
