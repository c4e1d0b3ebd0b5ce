#pragma once
// A real allocation failure on demand: a program that links innkeep_refused_allocations has its
// operator new replaced, so that a test can refuse the allocations of its own thread for the
// length of one call. Other threads (the desktop's reader, a server's) allocate as usual.
#include <cstddef>

namespace innkeep::test {

// Refuses the calling thread's allocations while it lives, after the first `granted` ones: a
// test that grants 0, 1, 2, ... makes a call fail at each of its allocations in turn.
class RefusedAllocations {
 public:
  explicit RefusedAllocations(std::size_t granted = 0);
  ~RefusedAllocations();
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace innkeep::test
