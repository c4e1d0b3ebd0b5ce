#pragma once
// An interface pointer on the wire: a unique pointer to an MInterfacePointer, a conformant
// structure of the conformance count (u32), the byte count (u32, equal to it) and that many bytes
// of an object reference. Which reference an object gets, and which object a reference stands
// for, is the marshaling layer's business: the wire routines ask it through `interface_wire`.
#include <cstdint>
#include <span>
#include <vector>

#include <innkeep/byte_writer.h>
#include <innkeep/internal/ndr_stream.h>
#include <innkeep/unknown.h>

namespace innkeep::rpc {

class interface_wire {
 public:
  virtual ~interface_wire() = default;
  // The object reference that carries `object` (not null) as interface `iid`; throws Failure.
  virtual std::vector<uint8_t> marshal(IUnknown* object, REFIID iid) = 0;
  // The interface `iid` of the object `reference` names, as a reference the caller releases;
  // throws Failure (a DecodeError for a reference that does not decode). A reference that decodes
  // is used up whether or not its object can be had.
  virtual IUnknown* unmarshal(std::span<const uint8_t> reference, REFIID iid) = 0;
  // Gives back what a reference `marshal` made holds, for a body that nobody will read.
  virtual void release(std::span<const uint8_t> reference) noexcept = 0;
};

// Writes at the writer's end, aligned to 4 from its origin; a null pointer is referent id 0.
PLATFORM_API void write_interface_wire(byte_writer& out, IUnknown* object, REFIID iid, ndr_referent_ids& ids,
                                       interface_wire& interfaces);
// Reads at the reader's position; the caller owns the result, which is null for a null pointer.
PLATFORM_API IUnknown* read_interface_wire(ndr_reader& in, REFIID iid, interface_wire& interfaces);

}  // namespace innkeep::rpc
