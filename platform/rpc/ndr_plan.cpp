/*
 * Compiles one interface's format strings into a plan: for each method slot its parameters, their
 * type nodes and a prepared libffi call. read_interface checks the tables and runs read_procedure
 * for each slot; that decodes the header and parameter list and asks one shared type_reader for
 * the types, which are read once per offset and kept in the plan. Forms the engine does not carry
 * are refused with ndr_format_error at this stage, so encoding and decoding can rely on rules set
 * here, such as a count that travels before its array. Parts of the plan point at each other, so
 * they must not move once made.
 */
#include "ndr_plan.h"

#include <algorithm>
#include <cstring>

#include "ndr_format.h"

namespace innkeep::rpc {
namespace {

constexpr size_t kFirstMethod = 3;  // after IUnknown's three
constexpr size_t kSlotBytes = 4;    // one argument slot of the 32-bit stack layout
// Two bytes each of attributes, stack offset and type; the type is a base code or an offset into
// the type string.
constexpr size_t kParameterBytes = 6;
// Type nodes made for base types that have no type offset, keyed past any real offset.
constexpr size_t kBaseKey = size_t{1} << 20;

// Copied bytewise because fields in a format string need not be aligned for their size.
uint16_t u16_at(PFORMAT_STRING at) {
  uint16_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
int16_t s16_at(PFORMAT_STRING at) { return static_cast<int16_t>(u16_at(at)); }
uint32_t u32_at(PFORMAT_STRING at) {
  uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Two digits up to 0xFF and four above it: 0x1B, but 0x0113. Digits past the low 16 bits are not
// shown.
std::string hex(unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int shift = (value > 0xFF ? 12 : 4); shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
  return out;
}

// Rounds up to a multiple of `alignment`, which must not be zero: 6 to a multiple of 4 gives 8.
size_t align_up(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The integer types of at most four bytes, which are the widths the marshaling side's count reader
// handles. A type added here needs its signedness settled there too.
bool is_count_type(uint8_t base) {
  switch (base) {
    case fc::byte:
    case fc::char8:
    case fc::small:
    case fc::usmall:
    case fc::short16:
    case fc::ushort16:
    case fc::long32:
    case fc::ulong32: return true;
    default: return false;
  }
}

// Reads the type descriptions one interface's procedures name.
class type_reader {
 public:
  type_reader(ndr_interface& plan, PFORMAT_STRING types) : plan_(plan), types_(types) {}

  // Returns the node for a type offset, reading it on first use. Nodes are owned by the plan
  // through unique_ptr, so the returned address holds while the map grows, and parameters that
  // name the same offset share one node.
  const ndr_type* at(size_t offset) {
    if (offset == 0) throw ndr_format_error("a parameter without a type");
    // Keeps real offsets apart from the keys that base() uses in the same map.
    if (offset >= kBaseKey) throw ndr_format_error("a type offset past what the engine reads");
    if (auto found = plan_.types.find(offset); found != plan_.types.end()) return found->second.get();
    // An offset still being read has come up again through its own pointee, wire type or array.
    // Without this the recursion would not end.
    if (!reading_.insert(offset).second)
      throw ndr_format_error("the type at " + std::to_string(offset) + " contains itself");
    // The node enters the map only after everything it refers to has been read, so a lookup
    // doesn't find an unfinished one.
    auto made = std::make_unique<ndr_type>(read(offset));
    reading_.erase(offset);
    return plan_.types.emplace(offset, std::move(made)).first->second.get();
  }

  // Base types are single codes without a description, so their nodes are made on demand and
  // cached by code: long32, 0x08, is kept under kBaseKey + 8.
  const ndr_type* base(uint8_t code) {
    size_t key = kBaseKey + code;
    if (auto found = plan_.types.find(key); found != plan_.types.end()) return found->second.get();
    size_t size = base_size(code);
    if (size == 0) throw ndr_format_error("base type " + hex(code) + " is not one the engine reads");
    auto made = std::make_unique<ndr_type>(ndr_type{.kind = ndr_kind::base, .code = code});
    // A base value has the same size and alignment in memory as on the wire, which is what lets
    // arrays of them be copied as one block.
    made->memory_size = made->memory_alignment = made->wire_alignment = size;
    return plan_.types.emplace(key, std::move(made)).first->second.get();
  }

 private:
  // The offset a relative offset field at `field` names.
  size_t relative(size_t field) {
    // The distance is signed and counts from the field itself, not from the start of the
    // description: -6 stored at 20 names offset 14. Zero and below is refused, as offset 0 stands
    // for no type.
    int64_t target = static_cast<int64_t>(field) + s16_at(types_ + field);
    if (target <= 0)
      throw ndr_format_error("a relative offset at " + std::to_string(field) + " points before the types");
    return static_cast<size_t>(target);
  }

  ndr_type read(size_t offset) {
    uint8_t code = types_[offset];
    switch (code) {
      case fc::ref_pointer:
      case fc::unique_pointer:
      case fc::object_pointer: return pointer(offset, code);
      case fc::user_marshal: return user_type(offset);
      case fc::conformant_array: return array(offset);
      case fc::conformant_struct: return structure(offset);
      default:
        throw ndr_format_error("type code " + hex(code) + " at " + std::to_string(offset) +
                               " is not one the engine reads");
    }
  }

  // Layout: code, attributes, then two bytes that hold either a base code and a pad (simple
  // pointer) or a relative offset to the pointee's description.
  ndr_type pointer(size_t offset, uint8_t code) {
    ndr_type t{.kind = ndr_kind::pointer, .code = code};
    // In memory a pointer has the host's size, while on the wire its referent id takes four bytes,
    // hence the separate alignment below.
    t.memory_size = t.memory_alignment = sizeof(void*);
    t.wire_alignment = 4;
    t.pointer_flags = types_[offset + 1];
    constexpr uint8_t known = pointer_flag::dont_free | pointer_flag::allocated_on_stack | pointer_flag::simple_pointer;
    if (t.pointer_flags & ~known)
      throw ndr_format_error("pointer attributes " + hex(t.pointer_flags) + " at " + std::to_string(offset));
    if (t.pointer_flags & pointer_flag::simple_pointer) {
      t.pointee = base(types_[offset + 2]);
      if (types_[offset + 3] != fc::pad) throw ndr_format_error("a simple pointer without its pad");
    } else {
      t.pointee = at(relative(offset + 2));
    }
    return t;
  }

  // Layout: code, flags, routine row at 2, memory size at 4 and, at 8, a relative offset to the
  // wire type. The two bytes at 6 are not read.
  ndr_type user_type(size_t offset) {
    ndr_type t{.kind = ndr_kind::user_marshal, .code = fc::user_marshal};
    uint8_t flags = types_[offset + 1];
    uint8_t mask = flags & user_marshal_flag::alignment_mask;
    if ((flags & ~(user_marshal_flag::pointer_kinds | user_marshal_flag::alignment_mask)) != 0 ||
        (mask != 0 && mask != 1 && mask != 3 && mask != 7))
      throw ndr_format_error("user type flags " + hex(flags) + " at " + std::to_string(offset));
    t.pointer_flags = flags & user_marshal_flag::pointer_kinds;
    // The mask is the alignment less one, so 0, 1, 3 and 7 become 1, 2, 4 and 8.
    t.wire_alignment = size_t{mask} + 1;
    t.routine = u16_at(types_ + offset + 2);
    // A 32-bit layout's one slot: the host's word (every user type the system has is a handle or
    // a pointer, a BSTR first).
    if (uint16_t size = u16_at(types_ + offset + 4); size != kSlotBytes)
      throw ndr_format_error("a user type of " + std::to_string(size) + " bytes in memory");
    t.memory_size = t.memory_alignment = sizeof(void*);
    const USER_MARSHAL_ROUTINE_QUADRUPLE* rows = plan_.stub_desc->aUserMarshalQuadruple;
    if (!rows) throw ndr_format_error("a user type, and no user-marshal routines");
    // The row is only as good as its index: the table carries no length to check it against, so
    // the four routines are checked for presence here, before a call needs them.
    const USER_MARSHAL_ROUTINE_QUADRUPLE& row = rows[t.routine];
    if (!row.pfnBufferSize || !row.pfnMarshall || !row.pfnUnmarshall || !row.pfnFree)
      throw ndr_format_error("user-marshal routine row " + std::to_string(t.routine) + " lacks a routine");
    t.wire = at(relative(offset + 8));
    return t;
  }

  // Four bytes: kind and base type, an operator, and an offset whose meaning depends on the kind.
  // It is a position on the argument stack for top_level and a distance from the array for normal.
  ndr_conformance conformance_at(size_t offset) {
    ndr_conformance c;
    uint8_t type = types_[offset];
    c.kind = type & conformance::kinds;
    c.base = type & 0x0F;
    uint8_t op = types_[offset + 1];
    switch (c.kind) {
      // A constant has no variable, so the operator byte serves as bits 16 to 23 of the count:
      // 0x01 with 0x0002 gives 65538.
      case conformance::constant: c.offset = (int64_t{op} << 16) | u16_at(types_ + offset + 2); return c;
      case conformance::normal:
      case conformance::top_level:
        if (op != conformance::no_operator)
          throw ndr_format_error("conformance operator " + hex(op) + " at " + std::to_string(offset));
        if (!is_count_type(c.base)) throw ndr_format_error("a count held in a " + hex(c.base));
        c.offset = s16_at(types_ + offset + 2);
        return c;
      default: throw ndr_format_error("conformance kind " + hex(c.kind) + " at " + std::to_string(offset));
    }
  }

  // Layout: code, alignment less one, element size at 2, conformance at 4, element type at 8, then
  // an optional pad and the end code.
  ndr_type array(size_t offset) {
    ndr_type t{.kind = ndr_kind::conformant_array, .code = fc::conformant_array};
    t.wire_alignment = size_t{types_[offset + 1]} + 1;
    uint16_t element_size = u16_at(types_ + offset + 2);
    t.conformance = conformance_at(offset + 4);
    size_t at_element = offset + 8;
    t.element = base(types_[at_element]);
    size_t end = at_element + 1;
    if (types_[end] == fc::pad) ++end;
    if (types_[end] != fc::end) throw ndr_format_error("an array whose elements are not one base type");
    // The size is stated twice, by the field and by the element's code. Allocation and copying go
    // by the code's size, so a difference would shift each element after the first.
    if (t.element->memory_size != element_size)
      throw ndr_format_error("an array of " + std::to_string(element_size) + "-byte elements of a " +
                             std::to_string(t.element->memory_size) + "-byte type");
    t.memory_alignment = t.element->memory_alignment;
    return t;
  }

  // Layout: code, alignment less one, fixed size at 2, relative offset of the array's description
  // at 4, and from 6 the member codes up to the end code. Members carry no offsets, so these are
  // worked out by natural alignment and checked against the fixed size.
  ndr_type structure(size_t offset) {
    ndr_type t{.kind = ndr_kind::conformant_struct, .code = fc::conformant_struct};
    t.wire_alignment = size_t{types_[offset + 1]} + 1;
    uint16_t fixed = u16_at(types_ + offset + 2);
    size_t at = 0;
    for (size_t i = offset + 6;; ++i) {
      uint8_t code = types_[i];
      if (code == fc::end) break;
      if (code == fc::pad) continue;
      const ndr_type* member = base(code);
      // After a 2-byte member at 0, a 4-byte one goes to 4, not 2, and the running size becomes 8.
      at = align_up(at, member->memory_alignment);
      t.members.push_back({code, at});
      at += member->memory_size;
      t.memory_alignment = std::max(t.memory_alignment, member->memory_alignment);
    }
    if (at != fixed)
      throw ndr_format_error("a structure of " + std::to_string(fixed) + " bytes whose members take " +
                             std::to_string(at));
    t.memory_size = fixed;
    // Qualified with this-> because the local `at` hides the method.
    t.array = this->at(relative(offset + 4));
    if (t.array->kind != ndr_kind::conformant_array || t.array->conformance.kind != conformance::normal)
      throw ndr_format_error("a conformant structure without an array counted by one of its members");
    // The array begins after the fixed part, at its own alignment: a 6-byte fixed part with 4-byte
    // elements puts it at 8.
    t.array_offset = align_up(fixed, t.array->memory_alignment);
    t.memory_alignment = std::max(t.memory_alignment, t.array->memory_alignment);
    // The count's place from the start of the structure. An array at 4 with offset -4 gives 0, so
    // a 4-byte count ends at 4, just inside a fixed part of 4. A place outside would let count_of
    // read memory that no member fills.
    int64_t count_at = static_cast<int64_t>(t.array_offset) + t.array->conformance.offset;
    size_t count_size = base_size(t.array->conformance.base);
    if (count_at < 0 || static_cast<size_t>(count_at) + count_size > fixed)
      throw ndr_format_error("a structure's count that lies outside its members");
    return t;
  }

  ndr_interface& plan_;
  PFORMAT_STRING types_;
  // Offsets whose descriptions are being read right now, the chain from a parameter's type down to
  // the current one.
  std::set<size_t> reading_;
};

// The bytes one argument takes in the 32-bit stack layout.
size_t slot_bytes(const ndr_parameter& p) {
  // Only a base type passed by value can take more than one slot: a hyper takes 8 bytes, a short
  // is widened to 4. A simple reference to a hyper is a pointer and takes 4, although it also
  // carries is_base_type.
  if (p.has(param_flag::is_by_value) || (p.has(param_flag::is_base_type) && !p.has(param_flag::is_simple_ref)))
    return std::max(kSlotBytes, p.type->kind == ndr_kind::base ? p.type->memory_size : kSlotBytes);
  return kSlotBytes;
}

bool conformant(const ndr_type& t) {
  return t.kind == ndr_kind::conformant_array || t.kind == ndr_kind::conformant_struct;
}

// Refuses combinations of attributes and type that the engine has no path for. Three forms get
// through: a simple reference, an [in] value, and a pointer described by its own type node.
void check_parameter(const ndr_parameter& p, size_t index) {
  std::string where = "parameter " + std::to_string(index);
  constexpr uint16_t known = param_flag::must_size | param_flag::must_free | param_flag::is_in | param_flag::is_out |
                             param_flag::is_return | param_flag::is_base_type | param_flag::is_by_value |
                             param_flag::is_simple_ref | param_flag::dont_call_free_inst |
                             param_flag::save_for_async_finish | param_flag::server_alloc_size;
  if (p.attributes & ~known) throw ndr_format_error(where + " has attributes " + hex(p.attributes));
  bool in = p.has(param_flag::is_in), out = p.has(param_flag::is_out);
  if (!in && !out) throw ndr_format_error(where + " is neither in nor out");
  const ndr_type& t = *p.type;
  // Here the type is the referent's, not the argument's, so the rules on values and pointers below
  // don't apply; such a parameter may be [in], [out] or both.
  if (p.has(param_flag::is_simple_ref)) {
    if (conformant(t)) throw ndr_format_error(where + " refers simply to a conformant type");
    return;
  }
  if (p.has(param_flag::is_by_value) || p.has(param_flag::is_base_type)) {
    if (out) throw ndr_format_error(where + " is an [out] value");
    if (t.kind != ndr_kind::base && t.kind != ndr_kind::user_marshal)
      throw ndr_format_error(where + " passes a " + hex(t.code) + " by value");
    return;
  }
  if (t.kind != ndr_kind::pointer) throw ndr_format_error(where + " is a " + hex(t.code) + " that is no pointer");
  if (out && t.code != fc::ref_pointer) throw ndr_format_error(where + " is an [out] pointer that is no reference");
  if (in && out) throw ndr_format_error(where + " is an [in, out] pointer, which the engine does not carry");
  // The size of such a block would depend on a count, which the fixed number of bytes in
  // `provided` can't express.
  if (out && conformant(*t.pointee)) throw ndr_format_error(where + " is an [out] conformant referent");
}

// Every count a top-level conformance takes from an argument names an [in] count passed by value.
// Every count a top-level conformance takes from an argument names an [in] count passed by value
// that travels before the parameter `user`, so that a stub has it when the array arrives.
void check_counts(const ndr_procedure& proc, const ndr_parameter& user, const ndr_type& t,
                  std::set<const ndr_type*>& seen, bool in_structure = false) {
  // Each node is visited once per parameter.
  if (!seen.insert(&t).second) return;
  if (t.kind == ndr_kind::conformant_array && t.conformance.kind == conformance::normal && !in_structure)
    throw ndr_format_error("an array counted by a structure's member outside any structure");
  // at_stack_offset leaves out the result, so a return value can't serve as a count.
  if (t.kind == ndr_kind::conformant_array && t.conformance.kind == conformance::top_level) {
    const ndr_parameter* count = proc.at_stack_offset(t.conformance.offset);
    // Parameters sit in one vector in wire order, so comparing addresses compares their turns. A
    // simple reference is refused because the argument would hold an address, not the count, and
    // the base type must match because count_of reads as many bytes as the description names.
    if (!count || count >= &user || !count->has(param_flag::is_in) || count->has(param_flag::is_simple_ref) ||
        count->type->kind != ndr_kind::base || count->type->code != t.conformance.base)
      throw ndr_format_error("an array counted by stack offset " + std::to_string(t.conformance.offset) +
                             ", which holds no [in] count of its type before it");
  }
  for (const ndr_type* next : {t.pointee, t.wire})
    if (next) check_counts(proc, user, *next, seen);
  // Only here is a count in a structure's member allowed, since only here is there a structure
  // around the array.
  if (t.array) check_counts(proc, user, *t.array, seen, true);
}

// A simple reference is tested first: its type node describes the referent, yet what is passed is
// an address.
ffi_type* argument_ffi_type(const ndr_parameter& p) {
  if (p.has(param_flag::is_simple_ref)) return &ffi_type_pointer;
  if (p.type->kind == ndr_kind::base) return base_ffi_type(p.type->code);
  return &ffi_type_pointer;  // a user type's word, or a pointer
}

// Reads the header, then the parameters, then lays the arguments out by stack offset, and only
// afterwards checks counts, which look parameters up by that offset.
std::unique_ptr<ndr_procedure> read_procedure(type_reader& types, PFORMAT_STRING procedures, size_t offset,
                                              size_t slot) {
  auto proc = std::make_unique<ndr_procedure>();
  proc->offset = offset;
  PFORMAT_STRING at = procedures + offset;
  std::string where = "the procedure of slot " + std::to_string(slot);
  if (at[0] != fc::auto_handle) throw ndr_format_error(where + " has handle type " + hex(at[0]));
  proc->oi_flags = at[1];
  constexpr uint8_t known =
      oi_flag::object_proc | oi_flag::has_rpc_flags | oi_flag::v2_interpreter | oi_flag::new_init_routines;
  if ((proc->oi_flags & ~known) != 0 || !(proc->oi_flags & oi_flag::object_proc) ||
      !(proc->oi_flags & oi_flag::v2_interpreter))
    throw ndr_format_error(where + " has Oi flags " + hex(proc->oi_flags));
  // The rpc flags are optional, so later fields are found from a running position: the parameters
  // begin at byte 12 without them and at 16 with them.
  size_t field = 2;
  if (proc->oi_flags & oi_flag::has_rpc_flags) {
    proc->rpc_flags = u32_at(at + field);
    field += 4;
  }
  proc->number = u16_at(at + field);
  proc->stack_size = u16_at(at + field + 2);
  proc->client_buffer = u16_at(at + field + 4);
  proc->server_buffer = u16_at(at + field + 6);
  proc->interpreter_flags = at[field + 8];
  size_t count = at[field + 9];
  field += 10;
  // The header repeats its slot number, which catches an offset table that doesn't belong to this
  // procedure string.
  if (proc->number != slot) throw ndr_format_error(where + " says it is procedure " + std::to_string(proc->number));
  constexpr uint8_t refused = oi2_flag::has_pipes | oi2_flag::has_extensions | oi2_flag::has_async_handle;
  if (proc->interpreter_flags & refused)
    throw ndr_format_error(where + " has interpreter flags " + hex(proc->interpreter_flags));

  for (size_t i = 0; i < count; ++i, field += kParameterBytes) {
    ndr_parameter p;
    p.attributes = u16_at(at + field);
    p.stack_offset = u16_at(at + field + 2);
    // For a base type only the first of the two type bytes counts; the other is left unread.
    if (p.has(param_flag::is_base_type)) {
      p.type = types.base(at[field + 4]);
    } else {
      p.type = types.at(u16_at(at + field + 4));
    }
    // The top three bits times 8: attributes with 0x6000 set give 3 * 8 = 24 bytes.
    p.provided =
        static_cast<size_t>((p.attributes & param_flag::server_alloc_size) >> param_flag::server_alloc_shift) * 8;
    proc->parameters.push_back(p);
  }
  bool has_return = proc->interpreter_flags & oi2_flag::has_return;
  if (has_return) {
    if (proc->parameters.empty() || !proc->parameters.back().has(param_flag::is_return))
      throw ndr_format_error(where + " says it has a result, and its last parameter is none");
    const ndr_parameter& r = proc->parameters.back();
    if (r.type->kind != ndr_kind::base || r.type->memory_size != sizeof(HRESULT) || r.has(param_flag::is_in))
      throw ndr_format_error(where + " has a result that is no HRESULT");
    // Points into the parameter vector, so nothing may be added to it from here on.
    proc->result = &r;
  } else {
    throw ndr_format_error(where + " has no HRESULT");
  }

  // The arguments in stack order: each where the one before it ends, from the slot after the
  // interface pointer, the result last.
  std::vector<ndr_parameter*> order;
  // Sorted through pointers, as the vector itself has to stay in wire order for encoding and
  // check_counts.
  for (auto& p : proc->parameters) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->stack_offset < b->stack_offset; });
  // A [in] long and a [in] hyper sit at 4 and 8, the result at 16, and the stack size must be 20.
  // A gap or overlap means that a type was read with the wrong size.
  size_t expected = kSlotBytes;
  for (size_t i = 0; i < order.size(); ++i) {
    ndr_parameter& p = *order[i];
    if (p.stack_offset != expected)
      throw ndr_format_error(where + " has an argument at stack offset " + std::to_string(p.stack_offset) + " where " +
                             std::to_string(expected) + " was due");
    if (p.has(param_flag::is_return) != (&p == proc->result))
      throw ndr_format_error(where + " has a result that is not its last argument");
    // Numbered from 1, because 0 is the interface pointer.
    p.argument = i + 1;
    expected += slot_bytes(p);
  }
  if (expected != proc->stack_size)
    throw ndr_format_error(where + " has a stack of " + std::to_string(proc->stack_size) + " bytes, its arguments " +
                           std::to_string(expected));
  proc->arguments = order.size() - 1;

  proc->argument_types.assign(proc->arguments + 1, nullptr);
  proc->argument_types[0] = &ffi_type_pointer;
  for (size_t i = 0; i < proc->parameters.size(); ++i) {
    const ndr_parameter& p = proc->parameters[i];
    if (&p == proc->result) continue;
    check_parameter(p, i);
    proc->argument_types[p.argument] = argument_ffi_type(p);
  }
  // A separate pass, because at_stack_offset needs the full parameter list and a fresh `seen` is
  // wanted for each parameter.
  for (const auto& p : proc->parameters) {
    std::set<const ndr_type*> seen;
    check_counts(*proc, p, *p.type, seen);
  }
  // libffi keeps the pointer to the argument types rather than a copy, so that vector must live as
  // long as the cif and must not be resized.
  if (ffi_prep_cif(&proc->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(proc->argument_types.size()),
                   base_ffi_type(proc->result->type->code), proc->argument_types.data()) != FFI_OK)
    throw ndr_format_error(where + " has a signature libffi cannot call");
  return proc;
}

}  // namespace

// Zero means that the engine does not read the code, as for enum16; base() turns it into a
// refusal.
size_t base_size(uint8_t code) {
  switch (code) {
    case fc::byte:
    case fc::char8:
    case fc::small:
    case fc::usmall: return 1;
    case fc::wchar:
    case fc::short16:
    case fc::ushort16: return 2;
    case fc::long32:
    case fc::ulong32:
    case fc::float32:
    case fc::enum32:
    case fc::error_status: return 4;
    case fc::hyper:
    case fc::double64: return 8;
    default: return 0;
  }
}

// Covers the same codes as base_size, so a node made by base() gets a type here. A code added to
// one list belongs in the other as well, with the signedness that the count reader assumes.
ffi_type* base_ffi_type(uint8_t code) {
  switch (code) {
    case fc::byte:
    case fc::usmall: return &ffi_type_uint8;
    case fc::char8:
    case fc::small: return &ffi_type_sint8;
    case fc::wchar:
    case fc::ushort16: return &ffi_type_uint16;
    case fc::short16: return &ffi_type_sint16;
    case fc::long32:
    case fc::enum32: return &ffi_type_sint32;
    case fc::ulong32:
    case fc::error_status: return &ffi_type_uint32;
    case fc::float32: return &ffi_type_float;
    case fc::hyper: return &ffi_type_sint64;
    case fc::double64: return &ffi_type_double;
    default: return nullptr;
  }
}

// Finds the argument that begins exactly at this offset, not one that merely spans it, and gives
// null if there is none. The offset is signed because descriptions store it so; a negative one
// matches nothing.
const ndr_parameter* ndr_procedure::at_stack_offset(int64_t stack_offset) const {
  for (const auto& p : parameters)
    if (p.stack_offset == stack_offset && &p != result) return &p;
  return nullptr;
}

// Slots 0 to 2 are IUnknown's and have no plan, so callers must pass 3 or more; a slot past the
// end throws from at().
const ndr_procedure& ndr_interface::method(size_t slot) const { return *methods.at(slot); }

// Builds the whole plan or throws, and a partly built one is dropped on the way out. The plan
// keeps the stub descriptor by pointer, so the library's tables have to outlive it.
std::unique_ptr<ndr_interface> read_interface(const IID& iid, size_t slots, const MIDL_STUB_DESC* stub_desc,
                                              PFORMAT_STRING procedures, const unsigned short* offsets) {
  if (!stub_desc || !procedures || !offsets) throw ndr_format_error("an interface record without its tables");
  if (!stub_desc->pFormatTypes || !stub_desc->pfnAllocate || !stub_desc->pfnFree)
    throw ndr_format_error("a stub descriptor without its type string or allocator");
  // At least one method beyond IUnknown's is needed, and the upper limit keeps a bad slot count
  // from driving a long walk through the offset table.
  if (slots <= kFirstMethod || slots > 1024)
    throw ndr_format_error("an interface of " + std::to_string(slots) + " slots");
  auto plan = std::make_unique<ndr_interface>();
  plan->iid = iid;
  plan->slots = slots;
  plan->stub_desc = stub_desc;
  plan->methods.resize(slots);
  // One reader for all slots, so a type used by several methods is read once.
  type_reader types(*plan, stub_desc->pFormatTypes);
  // The offset table is indexed by the full slot number, so its first three entries are skipped,
  // not absent.
  for (size_t slot = kFirstMethod; slot < slots; ++slot)
    plan->methods[slot] = read_procedure(types, procedures, offsets[slot], slot);
  return plan;
}

}  // namespace innkeep::rpc
