#pragma once
// A real allocation failure on demand: a program that links innkeep_refused_allocations has its
// operator new replaced, so that a test can refuse every allocation of its own thread for the
// length of one call. Other threads (the desktop's reader, a server's) allocate as usual.
namespace innkeep::test {

// Refuses the calling thread's allocations while it lives.
class RefusedAllocations {
 public:
  RefusedAllocations();
  ~RefusedAllocations();
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace innkeep::test
