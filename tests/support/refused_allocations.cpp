/*
 * Replaces the program's operator new with one over malloc that throws std::bad_alloc once the
 * guarded thread's grant is used up; thread-local state links the guard object to it.
 */
#include "refused_allocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool refusing = false;
thread_local std::size_t granted_left = 0;
}  // namespace

namespace innkeep::test {
RefusedAllocations::RefusedAllocations(std::size_t granted) {
  granted_left = granted;
  refusing = true;
}
RefusedAllocations::~RefusedAllocations() { refusing = false; }
}  // namespace innkeep::test

void* operator new(std::size_t size) {
  if (refusing) {
    if (granted_left == 0) throw std::bad_alloc();
    --granted_left;
  }
  // malloc may return null for size zero, which would look like a failure here.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
