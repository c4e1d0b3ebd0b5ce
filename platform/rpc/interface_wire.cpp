/*
 * Writes and reads an interface pointer in its NDR form: a referent id, zero for null, then the
 * object reference's size twice and its bytes, which `interfaces` makes and resolves.
 */
#include <innkeep/internal/interface_wire.h>

#include <limits>
#include <string>

namespace innkeep::rpc {

void write_interface_wire(byte_writer& out, IUnknown* object, REFIID iid, ndr_referent_ids& ids,
                          interface_wire& interfaces) {
  out.align(4);
  if (!object) {
    out.u32(0);
    return;
  }
  std::vector<uint8_t> reference = interfaces.marshal(object, iid);
  // The size travels in 32 bits, so a larger reference is refused before the cast could cut it.
  if (reference.size() > std::numeric_limits<uint32_t>::max())
    throw Failure(E_INVALIDARG, "NDR: an object reference of " + std::to_string(reference.size()) + " bytes");
  auto size = static_cast<uint32_t>(reference.size());
  out.u32(ids.next());
  out.u32(size);
  out.u32(size);
  out.raw(reference);
}

IUnknown* read_interface_wire(ndr_reader& in, REFIID iid, interface_wire& interfaces) {
  in.align(4);
  if (in.u32("interface pointer") == 0) return nullptr;
  uint32_t conformance = in.u32("interface pointer conformance");
  uint32_t size = in.u32("interface pointer size");
  // The writer puts the same number in both words, so a difference means damaged bytes, refused
  // before any unmarshaling.
  if (size != conformance)
    throw ndr_error("an object reference of " + std::to_string(size) + " bytes in a structure of " +
                    std::to_string(conformance));
  return interfaces.unmarshal(in.bytes(size, "object reference"), iid);
}

}  // namespace innkeep::rpc
