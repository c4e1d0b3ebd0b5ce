#pragma once
// An interface's procedure and type descriptions, read once and checked whole: what the engine
// encodes and decodes by, and each method's C signature (for the libffi closures of a proxy and
// the calls of a stub). A description the engine does not know is refused here, before any call.
#include <innkeep/failure.h>
#include <innkeep/proxy_file.h>

#include <ffi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace innkeep::rpc {

// A format string the engine cannot interpret.
struct ndr_format_error : Failure {
  explicit ndr_format_error(const std::string& what) : Failure(RPC_S_INTERNAL_ERROR, "NDR format: " + what) {}
};

enum class ndr_kind : uint8_t { base, pointer, user_marshal, conformant_array, conformant_struct };

struct ndr_conformance {
  uint8_t kind = 0;    // conformance::normal, top_level or constant
  uint8_t base = 0;    // the type of the variable that holds the count
  int64_t offset = 0;  // normal: from the array's start in its structure; top-level: the variable's
                       // stack offset; constant: the count itself
};

struct ndr_member {
  uint8_t base;
  size_t offset;  // in memory
};

struct ndr_type {
  ndr_kind kind;
  uint8_t code;
  size_t memory_size = 0;  // one value in memory; for a conformant type its fixed part
  size_t memory_alignment = 1;
  size_t wire_alignment = 1;
  // A pointer.
  uint8_t pointer_flags = 0;
  const ndr_type* pointee = nullptr;
  // A user type: its row of routines and its wire type.
  uint16_t routine = 0;
  const ndr_type* wire = nullptr;
  // A conformant array.
  const ndr_type* element = nullptr;
  ndr_conformance conformance;
  // A conformant structure: its fixed members, then its array (at the fixed part's end).
  std::vector<ndr_member> members;
  const ndr_type* array = nullptr;
  size_t array_offset = 0;  // where the array starts in memory
};

struct ndr_parameter {
  uint16_t attributes = 0;
  uint16_t stack_offset = 0;
  size_t argument = 0;  // its place in the call; 0 is the interface pointer
  // The parameter's type; for a simple reference the referent's.
  const ndr_type* type = nullptr;
  size_t provided = 0;  // bytes a stub provides for an [out] referent
  bool has(uint16_t flag) const { return (attributes & flag) != 0; }
};

struct ndr_procedure {
  size_t offset = 0;  // in the procedure format string
  uint8_t oi_flags = 0;
  uint32_t rpc_flags = 0;
  uint16_t number = 0;
  uint16_t stack_size = 0;
  uint16_t client_buffer = 0;
  uint16_t server_buffer = 0;
  uint8_t interpreter_flags = 0;
  std::vector<ndr_parameter> parameters;  // in the description's order, which is the wire's
  const ndr_parameter* result = nullptr;
  size_t arguments = 0;  // after the interface pointer, the result not counted
  // The method as C sees it: the interface pointer and the arguments in order, the HRESULT.
  std::vector<ffi_type*> argument_types;
  ffi_cif cif{};

  // The argument whose stack offset is `stack_offset`; null when none is.
  const ndr_parameter* at_stack_offset(int64_t stack_offset) const;
};

struct ndr_interface {
  IID iid{};
  size_t slots = 0;
  const MIDL_STUB_DESC* stub_desc = nullptr;
  std::vector<std::unique_ptr<ndr_procedure>> methods;  // by slot; null for IUnknown's
  std::map<size_t, std::unique_ptr<ndr_type>> types;    // by type offset, base types past the string

  const ndr_procedure& method(size_t slot) const;
  // The user type's routines; the row was checked when the type was read.
  const USER_MARSHAL_ROUTINE_QUADRUPLE& routines(const ndr_type& type) const {
    return stub_desc->aUserMarshalQuadruple[type.routine];
  }
};

// Reads the descriptions of slots 3 to slots - 1. Throws ndr_format_error.
std::unique_ptr<ndr_interface> read_interface(const IID& iid, size_t slots, const MIDL_STUB_DESC* stub_desc,
                                              PFORMAT_STRING procedures, const unsigned short* offsets);

// A base type's size in memory and on the wire (they agree for every base type read); 0 for a
// code that is no base type the engine reads.
size_t base_size(uint8_t code);
ffi_type* base_ffi_type(uint8_t code);

}  // namespace innkeep::rpc
