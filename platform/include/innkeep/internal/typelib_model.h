#pragma once
// The contents of a type library as plain data: what tools/idl builds and writes, and what the
// loader reads back before ITypeLib / ITypeInfo serve it. The byte form is
// platform/automation/typelib_format.md.
#include <cstdint>
#include <string>
#include <vector>

#include "innkeep/failure.h"
#include "innkeep/typelib.h"

namespace innkeep::typelib {

// A parameter or result type: `pointers` levels of VT_PTR above `base`; a VT_USERDEFINED base
// names its type by `href`, an index into Library::references.
struct Type {
  uint8_t pointers = 0;
  VARTYPE base = VT_EMPTY;
  uint32_t href = 0;
  bool operator==(const Type&) const = default;
};

// custom(guid, value): a 32-bit integer or a text.
struct Custom {
  GUID guid{};
  VARTYPE vt = VT_I4;
  int32_t number = 0;
  std::u16string text;
  bool operator==(const Custom&) const = default;
};

struct Param {
  std::u16string name;  // empty: the parameter has no name
  USHORT flags = 0;     // PARAMFLAG_*
  Type type;
  bool operator==(const Param&) const = default;
};

struct Function {
  std::u16string name;
  MEMBERID memid = 0;
  INVOKEKIND invkind = INVOKE_FUNC;
  WORD flags = 0;  // FUNCFLAG_*
  std::u16string help;
  DWORD help_context = 0;
  Type result;
  std::vector<Param> params;
  std::vector<Custom> custom;
  bool operator==(const Function&) const = default;
};

// A base interface (of an interface) or an implemented interface (of a class).
struct ImplType {
  uint32_t href = 0;
  INT flags = 0;  // IMPLTYPEFLAG_*
  bool operator==(const ImplType&) const = default;
};

struct TypeEntry {
  TYPEKIND kind = TKIND_INTERFACE;
  GUID guid{};
  std::u16string name;
  std::u16string help;
  DWORD help_context = 0;
  WORD flags = 0;  // TYPEFLAG_*
  WORD major = 0;
  WORD minor = 0;
  // vtable slots of the base interfaces: the first own function sits in this slot.
  WORD inherited_slots = 0;
  std::vector<Function> functions;
  std::vector<ImplType> impl_types;
  std::vector<Custom> custom;
  bool operator==(const TypeEntry&) const = default;
};

// Another library whose types this one refers to, found by identity and version.
struct Import {
  GUID libid{};
  WORD major = 0;
  WORD minor = 0;
  std::u16string file;  // the name it was imported under, e.g. "stdole2.tlb"
  bool operator==(const Import&) const = default;
};

// A type referred to: import 0 is this library (then `index` is the type's position), import n
// is imports[n - 1] (then the type is found there by `guid`).
struct Reference {
  uint16_t import = 0;
  uint32_t index = 0;
  GUID guid{};
  bool operator==(const Reference&) const = default;
};

struct Library {
  GUID libid{};
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN32;
  WORD major = 0;
  WORD minor = 0;
  WORD flags = 0;  // LIBFLAG_*
  std::u16string name;
  std::u16string help;
  std::u16string help_file;
  DWORD help_context = 0;
  std::vector<Import> imports;
  std::vector<Reference> references;
  std::vector<TypeEntry> types;
  std::vector<Custom> custom;
  bool operator==(const Library&) const = default;
};

// The library in the platform's byte form.
PLATFORM_API std::vector<uint8_t> encode(const Library& library);

// Thrown by decode: `error` is TYPE_E_UNSUPFORMAT (not this format, or a version this platform
// does not read) or TYPE_E_INVDATAREAD (damaged: a length, an offset or an index out of range).
class FormatError : public DecodeError {
 public:
  using DecodeError::DecodeError;
};
// Reads the byte form, checking every length, offset and index first.
PLATFORM_API Library decode(const uint8_t* bytes, size_t size);

// The built-in standard library "stdole2.tlb": IUnknown and IDispatch.
PLATFORM_API const Library& stdole_library();

}  // namespace innkeep::typelib
