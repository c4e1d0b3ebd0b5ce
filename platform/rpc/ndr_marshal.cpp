/*
 * Turns the values of one call into NDR bytes and back by walking the type nodes of the
 * interface's plan. The encoder and the decoder mirror each other case by case, so a change to the
 * order or padding in one must be made in the other. Both share the user-marshal record, the
 * argument addresses and count_of, which finds an array's length. Arguments have to be decoded in
 * wire order, because an array's count is looked up in an argument that arrived before it.
 * finish() comes after the last value, and release() works on what was decoded even after a throw.
 */
#include "ndr_marshal.h"

#include <cstring>

#include "ndr_format.h"

namespace innkeep::rpc {
namespace {

// The conformance count is a 32-bit word, so it starts on a multiple of 4.
constexpr size_t kCountAlignment = 4;

bool signed_base(uint8_t code) {
  return code == fc::char8 || code == fc::small || code == fc::short16 || code == fc::long32;
}

// A count variable's value; a negative one is no count.
uint64_t count_value(uint8_t base, const void* memory) {
  // Sign matters for the narrow types: the byte 0xFF is 255 as usmall, but -1 as small, which is
  // refused below.
  bool is_signed = signed_base(base);
  int64_t value;
  switch (base_size(base)) {
    case 1: {
      uint8_t v = *static_cast<const uint8_t*>(memory);
      value = is_signed ? int64_t{static_cast<int8_t>(v)} : int64_t{v};
      break;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, memory, sizeof v);
      value = is_signed ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
      break;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, memory, sizeof v);
      value = is_signed ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
    }
  }
  if (value < 0) throw Failure(RPC_S_INVALID_BOUND, "NDR: a negative count (" + std::to_string(value) + ")");
  return static_cast<uint64_t>(value);
}

// The memory a conformant value takes with its elements. A structure whose array starts at offset
// 4 and holds three 2-byte elements needs 4 + 3 * 2 = 10 bytes; a bare array starts at 0.
size_t conformant_size(const ndr_type& t, uint64_t count) {
  const ndr_type& array = t.kind == ndr_kind::conformant_struct ? *t.array : t;
  size_t start = t.kind == ndr_kind::conformant_struct ? t.array_offset : 0;
  return start + static_cast<size_t>(count) * array.element->memory_size;
}

}  // namespace

ndr_side::ndr_side(const ndr_interface& plan, const ndr_procedure& proc, void* const* arguments, ULONG context)
    : plan_(plan), proc_(proc), arguments_(arguments) {
  // User-marshal routines find the data representation in the high half of Flags and the context
  // in the low half: context 2 gives 0x00100002.
  record_.Flags = (kDataRepresentation << 16) | (context & 0xFFFF);
  record_.NextReferentId = ndr_referent_ids::first;
}

// For a normal conformance `structure` is the address of the array inside the structure, not of
// the structure itself, and the offset is counted from there. With a count at 0 and the array at 4
// the offset is -4, which leads back to the count.
uint64_t ndr_side::count_of(const ndr_type& array, const void* structure) const {
  const ndr_conformance& c = array.conformance;
  switch (c.kind) {
    case conformance::constant: return static_cast<uint64_t>(c.offset);
    case conformance::top_level: {
      const ndr_parameter* count = proc_.at_stack_offset(c.offset);  // checked when read
      return count_value(c.base, arguments_[count->argument]);
    }
    default:
      if (!structure) throw ndr_format_error("an array counted by a structure's member outside any structure");
      return count_value(c.base, static_cast<const uint8_t*>(structure) + c.offset);
  }
}

void ndr_side::release(const ndr_type& t, void* memory) {
  if (!memory) return;  // a referent a stub had not provided yet
  switch (t.kind) {
    case ndr_kind::user_marshal: plan_.routines(t).pfnFree(&record_.Flags, memory); return;
    case ndr_kind::pointer: {
      void*& referent = *static_cast<void**>(memory);
      if (!referent) return;
      // The referent's own holdings go first, while its memory can still be read.
      release(*t.pointee, referent);
      if (!(t.pointer_flags & pointer_flag::dont_free)) plan_.stub_desc->pfnFree(referent);
      // Cleared even when dont_free kept the block, so a second release of the same value does
      // nothing.
      referent = nullptr;
      return;
    }
    default: return;  // base values, and arrays and structures of them, hold nothing
  }
}

void ndr_encoder::array_elements(const ndr_type& array, const void* elements, uint64_t count) {
  // The padding is written for an empty array too; the decoder skips it in the same way.
  out_.align(array.element->wire_alignment);
  if (count) out_.raw(elements, static_cast<size_t>(count) * array.element->memory_size);
}

void ndr_encoder::value(const ndr_type& t, const void* memory) {
  switch (t.kind) {
    case ndr_kind::base:
      out_.align(t.wire_alignment);
      out_.raw(memory, t.memory_size);
      return;
    case ndr_kind::pointer: {
      const void* referent = *static_cast<const void* const*>(memory);
      // A reference pointer leaves nothing on the wire, neither an id nor a null mark, so null
      // can't be expressed and is an error.
      if (t.code == fc::ref_pointer) {
        if (!referent) throw Failure(RPC_X_NULL_REF_POINTER, "NDR: a null reference pointer");
      } else {
        out_.align(4);
        if (!referent) {
          out_.u32(0);
          return;
        }
        // The next id is kept in the record, so numbering runs on through all pointers this
        // encoder writes.
        ndr_referent_ids ids(record_.NextReferentId);
        out_.u32(ids.next());
        record_.NextReferentId = ids.following();
      }
      return value(*t.pointee, referent);
    }
    case ndr_kind::user_marshal: {
      out_.align(t.wire_alignment);
      const USER_MARSHAL_ROUTINE_QUADRUPLE& routines = plan_.routines(t);
      void* object = const_cast<void*>(memory);
      size_t at = out_.size();
      // The routine takes the current offset and returns the offset after its value, so its size
      // is the difference: from 8 to 20 means 12 bytes. The start offset lets it count its own
      // padding.
      ULONG end = routines.pfnBufferSize(&record_.Flags, static_cast<ULONG>(at), object);
      if (end < at) throw Failure(RPC_S_INTERNAL_ERROR, "NDR: a user type sized itself before its start");
      std::span<uint8_t> room = out_.extend(end - at);
      // BufferStart is the start of the whole body, not of this value, so that offsets taken from
      // it agree with the ones used for sizing.
      record_.BufferStart = room.data() - at;
      record_.BufferEnd = room.data() + room.size();
      unsigned char* written = routines.pfnMarshall(&record_.Flags, room.data(), object);
      record_.BufferStart = record_.BufferEnd = nullptr;
      // Writing less would leave stray bytes inside the body, so the end has to match exactly.
      if (written != room.data() + room.size())
        throw Failure(RPC_S_INTERNAL_ERROR, "NDR: a user type wrote other than it sized");
      return;
    }
    case ndr_kind::conformant_array: {
      uint64_t count = count_of(t, nullptr);
      out_.align(kCountAlignment);
      out_.u32(static_cast<uint32_t>(count));
      return array_elements(t, memory, count);
    }
    case ndr_kind::conformant_struct: {
      // The count is taken from the structure's own member, then sent ahead of the structure as
      // well as inside it.
      uint64_t count = count_of(*t.array, static_cast<const uint8_t*>(memory) + t.array_offset);
      out_.align(kCountAlignment);
      out_.u32(static_cast<uint32_t>(count));
      // With an alignment of 8, a count at 0 to 3 is followed by four bytes of padding and the
      // members start at 8.
      out_.align(t.wire_alignment);
      for (const ndr_member& m : t.members) {
        size_t size = base_size(m.base);
        out_.align(size);
        out_.raw(static_cast<const uint8_t*>(memory) + m.offset, size);
      }
      return array_elements(*t.array, static_cast<const uint8_t*>(memory) + t.array_offset, count);
    }
  }
}

ndr_decoder::ndr_decoder(const ndr_interface& plan, const ndr_procedure& proc, void* const* arguments, ULONG context,
                         std::span<const uint8_t> bytes)
    : ndr_side(plan, proc, arguments, context), bytes_(bytes), in_(bytes) {}

void ndr_decoder::finish() {
  if (in_.at() != in_.size()) throw ndr_error(std::to_string(in_.size() - in_.at()) + " bytes past the last value");
}

// Allocates a new block each time, as the size is known only once the count has been read. The
// block is stored in `slot` before any further decoding, so release() can free it if later bytes
// are refused.
void ndr_decoder::conformant_referent(const ndr_type& t, void*& slot) {
  in_.align(kCountAlignment);
  uint64_t count = in_.u32("conformance count");
  const ndr_type& array = t.kind == ndr_kind::conformant_struct ? *t.array : t;
  // The elements must be there before anything is allocated for them.
  if (count * array.element->memory_size > in_.size() - in_.at())
    throw ndr_error("an array of " + std::to_string(count) + " elements in the " +
                    std::to_string(in_.size() - in_.at()) + " bytes left");
  // A bare array's count must equal the constant or the argument that describes it, or the callee
  // would trust a length other than the block's.
  if (array.conformance.kind != conformance::normal && count != count_of(array, nullptr))
    throw ndr_error("an array of " + std::to_string(count) + " elements where its count says " +
                    std::to_string(count_of(array, nullptr)));
  size_t size = conformant_size(t, count);
  // An empty array still gets a block of one byte, so that it stays distinct from a null pointer.
  slot = plan_.stub_desc->pfnAllocate(size ? size : 1);
  if (!slot) throw Failure(E_OUTOFMEMORY, "NDR: no memory for a referent of " + std::to_string(size) + " bytes");
  std::memset(slot, 0, size ? size : 1);
  auto* memory = static_cast<uint8_t*>(slot);
  size_t elements_at = 0;
  if (t.kind == ndr_kind::conformant_struct) {
    in_.align(t.wire_alignment);
    for (const ndr_member& m : t.members) {
      size_t member_size = base_size(m.base);
      in_.align(member_size);
      std::memcpy(memory + m.offset, in_.bytes(member_size, "structure member").data(), member_size);
    }
    // The member can be compared only now that it has been decoded; later reads of the structure
    // go by it, not by the wire count.
    uint64_t said = count_of(*t.array, memory + t.array_offset);
    if (said != count)
      throw ndr_error("a structure whose member counts " + std::to_string(said) + " elements, its array " +
                      std::to_string(count));
    elements_at = t.array_offset;
  }
  in_.align(array.element->wire_alignment);
  size_t length = static_cast<size_t>(count) * array.element->memory_size;
  if (length) std::memcpy(memory + elements_at, in_.bytes(length, "array elements").data(), length);
}

void ndr_decoder::value(const ndr_type& t, void* memory) {
  switch (t.kind) {
    case ndr_kind::base:
      in_.align(t.wire_alignment);
      std::memcpy(memory, in_.bytes(t.memory_size, "base value").data(), t.memory_size);
      return;
    case ndr_kind::pointer: {
      void*& referent = *static_cast<void**>(memory);
      if (t.code != fc::ref_pointer) {
        in_.align(4);
        // Only zero has a meaning here; any other id just says that a referent follows.
        if (in_.u32("referent id") == 0) {
          referent = nullptr;
          return;
        }
      }
      const ndr_type& pointee = *t.pointee;
      if (pointee.kind == ndr_kind::conformant_array || pointee.kind == ndr_kind::conformant_struct)
        return conformant_referent(pointee, referent);
      // A referent already in place is filled where it is. A new one is zeroed, so pointers inside
      // it are null until decoded and release() can walk it half done.
      if (!referent) {
        referent = plan_.stub_desc->pfnAllocate(pointee.memory_size);
        if (!referent) throw Failure(E_OUTOFMEMORY, "NDR: no memory for a referent");
        std::memset(referent, 0, pointee.memory_size);
      }
      return value(pointee, referent);
    }
    case ndr_kind::user_marshal: {
      in_.align(t.wire_alignment);
      auto* start = const_cast<unsigned char*>(bytes_.data());
      record_.BufferStart = start;
      record_.BufferEnd = start + bytes_.size();
      unsigned char* at = start + in_.at();
      unsigned char* end = plan_.routines(t).pfnUnmarshall(&record_.Flags, at, memory);
      record_.BufferStart = record_.BufferEnd = nullptr;
      // The routine reports where it stopped; an end before its start or past the body is refused
      // before the reader is moved on by the distance.
      if (!end || end < at || end > start + bytes_.size()) throw ndr_error("bytes that are no value of a user type");
      in_.bytes(static_cast<size_t>(end - at), "user type");
      return;
    }
    case ndr_kind::conformant_array:
    case ndr_kind::conformant_struct:
      throw ndr_format_error("a conformant value outside a pointer");  // refused when read
  }
}

}  // namespace innkeep::rpc
