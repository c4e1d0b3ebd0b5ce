/*
 * Measures, writes and reads a BSTR in its NDR form: a 4-byte referent id, zero for a null BSTR,
 * then three 32-bit counts and the text in 16-bit units. bstr_wire_end() repeats by arithmetic the
 * layout write_bstr_wire() produces, so the two must change together.
 */
#include <innkeep/internal/bstr_wire.h>

#include <innkeep/bstr.h>

namespace innkeep::rpc {
namespace {

constexpr size_t kAlignment = 4;
constexpr size_t kStructHead = 3 * sizeof(uint32_t);  // conformance, flags, length

size_t aligned(size_t offset) { return (offset + kAlignment - 1) / kAlignment * kAlignment; }
// Rounds an odd byte length up: 5 bytes take 3 units.
size_t units_of(BSTR value) { return (size_t{SysStringByteLen(value)} + 1) / 2; }

}  // namespace

// A 5-byte BSTR at offset 5 is aligned to 8 and ends at 8 + 4 + 12 + 6 = 30.
size_t bstr_wire_end(size_t offset, BSTR value) {
  size_t end = aligned(offset) + sizeof(uint32_t);
  return value ? end + kStructHead + units_of(value) * 2 : end;
}

void write_bstr_wire(byte_writer& out, BSTR value, ndr_referent_ids& ids) {
  out.align(kAlignment);
  if (!value) {
    out.u32(0);
    return;
  }
  auto units = static_cast<uint32_t>(units_of(value));
  out.u32(ids.next());
  out.u32(units);
  out.u32(SysStringByteLen(value));
  out.u32(units);
  // An odd byte length takes the first byte of the BSTR's terminator into its last unit.
  out.raw(value, size_t{units} * 2);
}

BSTR read_bstr_wire(ndr_reader& in) {
  in.align(kAlignment);
  if (in.u32("BSTR pointer") == 0) return nullptr;
  uint32_t conformance = in.u32("BSTR conformance");
  uint32_t byte_length = in.u32("BSTR flags");
  uint32_t units = in.u32("BSTR length");
  if (units != conformance)
    throw ndr_error("a BSTR of " + std::to_string(units) + " units in a structure of " + std::to_string(conformance));
  uint64_t whole = uint64_t{units} * 2;
  // Three units may hold 6 bytes or 5. Zero units allow only 0 bytes, as whole - 1 would wrap
  // around.
  if (byte_length != whole && (units == 0 || byte_length != whole - 1))
    throw ndr_error("a BSTR of " + std::to_string(units) + " units that says it holds " + std::to_string(byte_length) +
                    " bytes");
  auto data = in.bytes(size_t{units} * 2, "BSTR text");
  BSTR out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(data.data()), byte_length);
  if (!out) throw Failure(E_OUTOFMEMORY, "NDR: no memory for a BSTR of " + std::to_string(byte_length) + " bytes");
  return out;
}

}  // namespace innkeep::rpc
