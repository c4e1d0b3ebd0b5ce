#pragma once
// What every NDR wire routine shares: the reader over a body, whose alignment counts from the
// body's start, the error bad bytes make (RPC_X_BAD_STUB_DATA, as a stub reports them), and the
// referent ids that mark a unique pointer as not null.
#include <cstdint>
#include <string>

#include <innkeep/byte_reader.h>
#include <innkeep/failure.h>
#include <innkeep/hresult.h>

namespace innkeep::rpc {

struct ndr_error : DecodeError {
  explicit ndr_error(const std::string& what) : DecodeError(RPC_X_BAD_STUB_DATA, "NDR: " + what) {}
};

struct ndr_fault {
  static ndr_error error(const byte_read_fault& f) {
    return ndr_error(std::string(f.what) + " at offset " + std::to_string(f.offset) + " runs past the buffer's " +
                     std::to_string(f.size) + " bytes");
  }
};

// Made over a body from its start, so that its alignment is the body's.
using ndr_reader = byte_reader<ndr_fault>;

// The referent ids of one body's unique pointers: distinct and never 0, counted as the
// platform's peers count them.
class ndr_referent_ids {
 public:
  static constexpr uint32_t first = 0x00020000;
  // Goes on from `next`, where another writer of the same body left off.
  explicit ndr_referent_ids(uint32_t next = first) : next_(next) {}

  uint32_t next() {
    uint32_t id = next_;
    next_ += 4;
    return id;
  }
  // The id the next pointer gets.
  uint32_t following() const { return next_; }

 private:
  uint32_t next_;
};

}  // namespace innkeep::rpc
