#include "dispatch_register_call.h"

#include <cstring>

namespace innkeep::dispatch {
namespace {

template <class T>
T load(const void* value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

}  // namespace

bool is_register_type(const ffi_type& type) {
  switch (type.type) {
    case FFI_TYPE_SINT8:
    case FFI_TYPE_UINT8:
    case FFI_TYPE_SINT16:
    case FFI_TYPE_UINT16:
    case FFI_TYPE_SINT32:
    case FFI_TYPE_UINT32:
    case FFI_TYPE_SINT64:
    case FFI_TYPE_UINT64:
    case FFI_TYPE_POINTER: return true;
    default: return false;
  }
}

uint64_t register_word(const ffi_type& type, const void* value) {
  switch (type.type) {
    case FFI_TYPE_SINT8: return static_cast<uint64_t>(static_cast<int64_t>(load<int8_t>(value)));
    case FFI_TYPE_UINT8: return load<uint8_t>(value);
    case FFI_TYPE_SINT16: return static_cast<uint64_t>(static_cast<int64_t>(load<int16_t>(value)));
    case FFI_TYPE_UINT16: return load<uint16_t>(value);
    case FFI_TYPE_SINT32: return static_cast<uint64_t>(static_cast<int64_t>(load<int32_t>(value)));
    case FFI_TYPE_UINT32: return load<uint32_t>(value);
    case FFI_TYPE_POINTER: return reinterpret_cast<uintptr_t>(load<void*>(value));
    default: return load<uint64_t>(value);
  }
}

// Clang's check of indirect calls against the callee's declared type would flag exactly the
// widening this relies on; the convention, not the C++ type, is what the call must match.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
HRESULT
call_in_registers(void (*entry)(), const RegisterWords& words) {
  if constexpr (kRegisterArguments == 6) {
    using Entry = HRESULT (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
    return reinterpret_cast<Entry>(entry)(words[0], words[1], words[2], words[3], words[4], words[5]);
  } else {
    return E_UNEXPECTED;  // never planned: no argument travels in registers here
  }
}

}  // namespace innkeep::dispatch
