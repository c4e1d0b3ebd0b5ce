/*
 * Copies the arguments of one vtable call into bytes and back, parameter by parameter as a
 * method_plan directs. On the calling side start_call comes first, then write_request, then
 * read_reply on the answer; on the other side serve_call decodes, calls and encodes in one go.
 * Both ends walk the parameters in the same order and add no tags, so the bytes make sense only
 * under equal plans. Decoded values rest in value_slots until they are handed over or freed.
 */
#include "marshaler_call.h"

#include <innkeep/internal/bstr_wire.h>
#include <innkeep/internal/variant_wire.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace innkeep::marshaler {
namespace {

// Room for any value a parameter holds, zeroed: a zeroed value is empty in every wire kind.
struct value_slot {
  // The alignment lets a called method use the bytes in place as a VARIANT, a pointer or an
  // eight-byte scalar.
  alignas(8) unsigned char bytes[sizeof(VARIANT)] = {};
  void* pointer = nullptr;  // to `bytes`, for a method that takes the value by pointer
};

// Must stay the mirror of read_value in padding, size and order, as nothing in the bytes says
// which kind comes next.
void write_value(const parameter_plan& p, const void* at, byte_writer& out, rpc::ndr_referent_ids& ids,
                 rpc::interface_wire& interfaces) {
  switch (p.kind) {
    case wire_kind::scalar:
      // Padding goes before the value: a four-byte scalar written when the body is 2 bytes long
      // starts at 4.
      out.align(p.size);
      out.raw(at, p.size);
      return;
    case wire_kind::bstr: return rpc::write_bstr_wire(out, *static_cast<const BSTR*>(at), ids);
    case wire_kind::variant: return rpc::write_variant_wire(out, *static_cast<const VARIANT*>(at), ids, interfaces);
    case wire_kind::interface:
      return rpc::write_interface_wire(out, *static_cast<IUnknown* const*>(at), p.iid, ids, interfaces);
  }
}

// Into `at`, which is empty, and leaves it empty when it throws.
void read_value(const parameter_plan& p, void* at, rpc::ndr_reader& in, rpc::interface_wire& interfaces) {
  switch (p.kind) {
    case wire_kind::scalar:
      in.align(p.size);
      std::memcpy(at, in.bytes(p.size, "argument").data(), p.size);
      return;
    case wire_kind::bstr: *static_cast<BSTR*>(at) = rpc::read_bstr_wire(in); return;
    case wire_kind::variant: return rpc::read_variant_wire(in, *static_cast<VARIANT*>(at), interfaces);
    case wire_kind::interface: *static_cast<IUnknown**>(at) = rpc::read_interface_wire(in, p.iid, interfaces); return;
  }
}

// Frees what `at` holds and leaves it empty.
void free_value(const parameter_plan& p, void* at) {
  switch (p.kind) {
    case wire_kind::scalar: std::memset(at, 0, p.size); return;
    case wire_kind::bstr: SysFreeString(std::exchange(*static_cast<BSTR*>(at), nullptr)); return;
    case wire_kind::variant: return rpc::free_variant_wire(*static_cast<VARIANT*>(at));
    case wire_kind::interface:
      if (auto* object = std::exchange(*static_cast<IUnknown**>(at), nullptr)) object->Release();
      return;
  }
}

// How much start_call clears and read_reply copies at a caller's target. A two-byte scalar takes
// 2, where the slot's whole size would run over its neighbours.
size_t value_bytes(const parameter_plan& p) {
  switch (p.kind) {
    case wire_kind::scalar: return p.size;
    case wire_kind::variant: return sizeof(VARIANT);
    default: return sizeof(void*);
  }
}

// Where parameter `i`'s value lies among the caller's arguments.
void* caller_value(const parameter_plan& p, void* const* arguments, size_t i) {
  // For a by-pointer parameter the argument is itself a pointer, so one more dereference reaches
  // the value, and a null from the caller comes out as null.
  return p.by_pointer ? *static_cast<void* const*>(arguments[i]) : arguments[i];
}

void expect_end(const rpc::ndr_reader& in, const char* what) {
  if (in.at() != in.size())
    throw rpc::ndr_error(std::string(what) + " of " + std::to_string(in.size()) + " bytes that ends at " +
                         std::to_string(in.at()));
}

// Slots freed whatever happens to the call.
class value_slots {
 public:
  // The vector gets its full size here and never grows, so the slot addresses that serve_call
  // passes on stay valid.
  explicit value_slots(const method_plan& plan) : plan_(plan), slots_(plan.parameters.size()) {}
  value_slots(const value_slots&) = delete;
  ~value_slots() {
    for (size_t i = 0; i < slots_.size(); ++i) free_value(plan_.parameters[i], slots_[i].bytes);
  }
  value_slot& operator[](size_t i) { return slots_[i]; }

 private:
  const method_plan& plan_;
  std::vector<value_slot> slots_;
};

}  // namespace

HRESULT start_call(const method_plan& plan, void* const* arguments) {
  // Every pointer is checked before the next loop clears anything, so E_POINTER leaves all targets
  // as they were.
  for (size_t i = 0; i < plan.parameters.size(); ++i) {
    const parameter_plan& p = plan.parameters[i];
    if (p.out && !caller_value(p, arguments, i)) return E_POINTER;
  }
  for (size_t i = 0; i < plan.parameters.size(); ++i) {
    const parameter_plan& p = plan.parameters[i];
    // [in, out] targets are left alone because write_request has still to read them.
    if (p.out && !p.in) std::memset(caller_value(p, arguments, i), 0, value_bytes(p));
  }
  return S_OK;
}

void write_request(const method_plan& plan, void* const* arguments, byte_writer& out, call_wire& interfaces) {
  rpc::ndr_referent_ids ids;
  for (size_t i = 0; i < plan.parameters.size(); ++i) {
    const parameter_plan& p = plan.parameters[i];
    if (!p.in) continue;
    const void* at = caller_value(p, arguments, i);
    // Only a by-pointer parameter can be null here: for a by-value one caller_value gives the
    // argument's own address.
    if (!at) throw Failure(E_POINTER, "a null pointer passed for an [in] value");
    write_value(p, at, out, ids, interfaces);
  }
}

HRESULT read_reply(const method_plan& plan, void* const* arguments, std::span<const uint8_t> reply,
                   call_wire& interfaces) {
  value_slots values(plan);
  rpc::ndr_reader in(reply);
  for (size_t i = 0; i < plan.parameters.size(); ++i)
    if (plan.parameters[i].out) read_value(plan.parameters[i], values[i].bytes, in, interfaces);
  // A reply with one two-byte [out] scalar has it at 0, padding at 2 and the HRESULT at 4, 8 bytes
  // in all.
  in.align(4);
  auto result = static_cast<HRESULT>(in.u32("HRESULT"));
  expect_end(in, "a reply");
  interfaces.end_of_body();
  for (size_t i = 0; i < plan.parameters.size(); ++i) {
    const parameter_plan& p = plan.parameters[i];
    if (!p.out) continue;
    // A failed call hands back no [out] value, whatever its reply carried: the caller frees none.
    if (FAILED(result) && !p.in) continue;
    void* target = caller_value(p, arguments, i);
    // An [in, out] value the callee has replaced; VARIANTs the caller made are cleared as it would.
    if (p.kind == wire_kind::variant) {
      // On an [out]-only target this meets the empty VARIANT that start_call left, and frees
      // nothing.
      VariantClear(static_cast<VARIANT*>(target));
    } else if (p.in) {
      free_value(p, target);
    }
    std::memcpy(target, values[i].bytes, value_bytes(p));
    // The caller owns the value now; a slot left filled would be freed again by the destructor of
    // value_slots.
    std::memset(values[i].bytes, 0, sizeof values[i].bytes);
  }
  return result;
}

void serve_call(const method_plan& plan, void* object, std::span<const uint8_t> request, byte_writer& reply,
                call_wire& interfaces) {
  value_slots values(plan);
  std::vector<void*> arguments(plan.parameters.size() + 1);
  // Entry 0 is the object pointer, a method's hidden first argument, so parameter i sits at i + 1.
  arguments[0] = &object;
  rpc::ndr_reader in(request);
  for (size_t i = 0; i < plan.parameters.size(); ++i) {
    const parameter_plan& p = plan.parameters[i];
    value_slot& slot = values[i];
    if (p.in) read_value(p, slot.bytes, in, interfaces);
    // libffi takes the address of each argument. By value that is the slot's bytes; by pointer the
    // argument is a pointer to them, so the address of `pointer` goes in.
    slot.pointer = slot.bytes;
    arguments[i + 1] = p.by_pointer ? static_cast<void*>(&slot.pointer) : static_cast<void*>(slot.bytes);
  }
  expect_end(in, "a request");
  interfaces.end_of_body();
  // libffi widens a narrow integer result to a whole ffi_sarg, so a plain HRESULT could be too
  // small to receive it.
  ffi_sarg result = 0;
  void* method = (*static_cast<void***>(object))[plan.call.slot];
  ffi_call(&plan.call.cif, FFI_FN(method), &result, arguments.data());
  rpc::ndr_referent_ids ids;
  // Written whatever the result, because read_reply decodes by the plan alone and decides
  // afterwards what to keep.
  for (size_t i = 0; i < plan.parameters.size(); ++i)
    if (plan.parameters[i].out) write_value(plan.parameters[i], values[i].bytes, reply, ids, interfaces);
  reply.align(4);
  reply.u32(static_cast<uint32_t>(result));
}

}  // namespace innkeep::marshaler
