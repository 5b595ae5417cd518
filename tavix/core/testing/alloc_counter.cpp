#include "tavix/core/testing/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int t_active = 0;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_bytes = 0;

// The replaced operators reach malloc and free through pointers, so that the compiler does not
// pair an inlined delete with the new that it sees and take the pair for a mismatch.
void* (*volatile g_malloc)(std::size_t) = std::malloc;
void (*volatile g_free)(void*) = std::free;

void count(std::size_t size) {
  if (t_active > 0) {
    ++t_allocations;
    t_bytes += size;
  }
}

void* counted_alloc(std::size_t size) {
  count(size);
  if (void* p = g_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_alloc(size);
}
void* operator new[](std::size_t size) {
  return counted_alloc(size);
}
// The non-throwing forms allocate from the same heap, so that the deletes above free them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  count(size);
  return g_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  count(size);
  return g_malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  g_free(p);
}
void operator delete[](void* p) noexcept {
  g_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  g_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  g_free(p);
}

namespace tavix::testing {

AllocationCounter::AllocationCounter() : start_(t_allocations), start_bytes_(t_bytes) {
  ++t_active;
}

AllocationCounter::~AllocationCounter() {
  --t_active;
}

std::size_t AllocationCounter::count() const {
  return t_allocations - start_;
}

std::size_t AllocationCounter::bytes() const {
  return t_bytes - start_bytes_;
}

}  // namespace tavix::testing
