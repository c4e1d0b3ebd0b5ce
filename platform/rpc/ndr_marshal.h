#pragma once
// One side of one call, encoding or decoding values by their type descriptions. A value's memory
// is given by its address; a call's arguments as libffi hands them (the address of each
// argument's value, 0 being the interface pointer), which a top-level count is read from.
//
// Decoding checks every length and count against the bytes and the description, and allocates
// referents with the stub descriptor's allocator; release() frees what hangs off a value (not
// the value itself), so a value half decoded when bad bytes stopped it can be let go too.
#include <innkeep/byte_writer.h>
#include <innkeep/internal/ndr_stream.h>

#include <span>

#include "ndr_plan.h"

namespace innkeep::rpc {

// The data representation every body here has: little-endian, ASCII, IEEE.
constexpr ULONG kDataRepresentation = 0x10;

// What both directions share: the plan, the call's arguments and the user-marshal record.
class ndr_side {
 public:
  ndr_side(const ndr_interface& plan, const ndr_procedure& proc, void* const* arguments, ULONG context);
  // Frees what hangs off the value at `memory` (none for null) and clears it.
  void release(const ndr_type& t, void* memory);

 protected:
  // The element count of a conformant array, from its structure's memory (null for a top-level
  // array), the call's arguments or the description.
  uint64_t count_of(const ndr_type& array, const void* structure) const;

  const ndr_interface& plan_;
  const ndr_procedure& proc_;
  void* const* arguments_;
  USER_MARSHAL_CB record_{};
};

class ndr_encoder : public ndr_side {
 public:
  using ndr_side::ndr_side;
  void value(const ndr_type& t, const void* memory);
  std::vector<uint8_t> take() && { return std::move(out_).bytes(); }
  byte_writer& out() { return out_; }

 private:
  void array_elements(const ndr_type& array, const void* elements, uint64_t count);
  byte_writer out_;
};

class ndr_decoder : public ndr_side {
 public:
  ndr_decoder(const ndr_interface& plan, const ndr_procedure& proc, void* const* arguments, ULONG context,
              std::span<const uint8_t> bytes);
  // Decodes into memory of the type's size (for a pointer: its referent allocated when it
  // holds none yet).
  void value(const ndr_type& t, void* memory);
  // The body is read to its end: anything past the last value is refused.
  void finish();
  ndr_reader& in() { return in_; }

 private:
  // A conformant referent: its count read, then a block of its size allocated into `slot`.
  void conformant_referent(const ndr_type& t, void*& slot);
  std::span<const uint8_t> bytes_;
  ndr_reader in_;
};

}  // namespace innkeep::rpc
