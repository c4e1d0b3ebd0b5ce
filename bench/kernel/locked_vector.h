#pragma once
// The stream benchmark's peer: what a memory stream does for an append, a call through a vtable
// to an object that takes its mutex and appends to a vector. Made in a file of its own so that
// the caller, like a stream's, cannot see which class it calls: the call is never inlined or
// devirtualized.
#include <cstddef>
#include <memory>

struct ByteSink {
  virtual ~ByteSink() = default;
  virtual void write(const void* bytes, size_t size) = 0;
};

std::unique_ptr<ByteSink> make_locked_vector();
