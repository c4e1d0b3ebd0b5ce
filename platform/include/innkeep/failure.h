#pragma once
// The exceptions the platform throws inside itself. Each carries the HRESULT that the interface
// it escapes through reports, so one guard at every entry can turn any of them into a result.
#include <stdexcept>
#include <string>

#include "types.h"

namespace innkeep {

// A failure that knows its result.
class PLATFORM_API Failure : public std::runtime_error {
 public:
  Failure(HRESULT code, const std::string& what) : std::runtime_error(what), code_(code) {}
  HRESULT code() const noexcept { return code_; }

 private:
  HRESULT code_;
};

// Bytes from outside (a file, a socket, a stream) that do not decode: the base of every
// decoder's error.
class PLATFORM_API DecodeError : public Failure {
 public:
  using Failure::Failure;
};

}  // namespace innkeep
