#pragma once
// A vtable call whose arguments all travel in integer registers, made without libffi. On the
// platforms below the calling convention passes an integer or pointer argument in the next
// integer register whatever its declared type, a narrow one widened as its signedness says, and
// returns a 32-bit result in the first one; extra registers are ignored by the callee. So one
// function type with six 64-bit arguments calls every such method, and libffi's general
// machinery, which dominates a short call, is left to the rest (floating point, VARIANTs by
// value, more arguments, other platforms).
#include <ffi.h>

#include <innkeep/hresult.h>

#include <array>
#include <cstdint>

namespace innkeep::dispatch {

#if defined(__x86_64__) || defined(__aarch64__)
constexpr size_t kRegisterArguments = 6;  // the interface pointer included
#else
constexpr size_t kRegisterArguments = 0;  // everything goes through libffi
#endif

using RegisterWords = std::array<uint64_t, kRegisterArguments>;

// Whether an argument of this type travels in an integer register.
bool is_register_type(const ffi_type& type);

// The register word of an argument of `type` (is_register_type) stored at `value`.
uint64_t register_word(const ffi_type& type, const void* value);

// Calls `entry` with `words` and returns the HRESULT it answers.
HRESULT call_in_registers(void (*entry)(), const RegisterWords& words);

}  // namespace innkeep::dispatch
