#pragma once
// What calling one function through its vtable takes that its description alone decides: the
// slot, how each parameter travels, and libffi's description of the call. Worked out once per
// function of the platform's own type information, and per call for any other.
#include <ffi.h>

#include <innkeep/typeinfo.h>

#include <cstdint>
#include <vector>

namespace innkeep::dispatch {

// How a parameter travels to the method.
struct parameter_type {
  enum class form { value, variant_value, interface_value, pointer } how = form::value;
  VARTYPE vt = VT_EMPTY;    // value: its type; pointer: the type pointed to
  GUID iid = IID_IUnknown;  // for interface pointers, by value or pointed to
  bool is_interface = false;
};

struct call_plan {
  // What fills a parameter: the caller's argument, the [retval]'s storage, or the locale.
  enum class role : uint8_t { supplied, retval, locale };
  struct parameter {
    parameter_type type;
    role filled_by = role::supplied;
  };

  call_plan() = default;
  call_plan(const call_plan&) = delete;  // the call description points into ffi_types
  call_plan& operator=(const call_plan&) = delete;

  size_t slot = 0;                    // in the interface's vtable
  std::vector<parameter> parameters;  // in declaration order
  std::vector<size_t> supplied;       // the parameters the caller gives, in declaration order
  VARTYPE return_vt = VT_VOID;
  ffi_type* return_type = nullptr;
  std::vector<ffi_type*> ffi_types;  // the interface pointer, then each parameter
  // ffi_call takes it as non-const but only reads it, so one plan serves calls on many threads.
  mutable ffi_cif cif{};
  // An HRESULT back and every argument in an integer register: called without libffi
  // (dispatch_register_call.h).
  bool in_registers = false;
  // The failure the call meets once its arguments are bound: a return type that cannot be
  // passed back, or a call libffi cannot describe.
  HRESULT deferred = S_OK;
};

// Fills `plan` for the function `desc` of `owner`, the type information it was read from. Fails
// as Invoke does before it looks at the arguments: a function that is not in the vtable
// (DISP_E_MEMBERNOTFOUND), a slot outside it or a damaged parameter list (TYPE_E_INVDATAREAD),
// a parameter type that cannot be passed (DISP_E_BADVARTYPE) or a referenced type that cannot
// be read, reported in parameter order.
HRESULT make_call_plan(ITypeInfo* owner, const FUNCDESC& desc, call_plan& plan);

}  // namespace innkeep::dispatch
