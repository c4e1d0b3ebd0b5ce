#pragma once
// Object references (OBJREF), the bytes CoMarshalInterface writes and CoUnmarshalInterface reads:
// signature "MEOW", flags, IID, then the form's body. The standard form names the object (exporter
// id, object id, interface pointer id) and the exporter's address; the custom form carries the
// class of an unmarshaler and its bytes. Handler and extended references decode to their header
// and are refused with a reason: the platform writes neither.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <innkeep/failure.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

namespace innkeep::com {

// A reference that does not decode, or one of a form the platform does not read.
struct object_reference_error : DecodeError {
  explicit object_reference_error(const std::string& what)
      : DecodeError(RPC_E_INVALID_OBJREF, "object reference: " + what) {}
};

constexpr uint32_t objref_signature = 0x574F454D;  // "MEOW"

namespace objref_form {
constexpr uint32_t standard = 0x1;
constexpr uint32_t handler = 0x2;
constexpr uint32_t custom = 0x4;
constexpr uint32_t extended = 0x8;
}  // namespace objref_form

// The tower id of an address that is a Unix-domain socket path. Public tower ids are protocol
// identifiers of one octet (0x07 TCP, 0x0F named pipes, 0x10 local RPC, ...); 0x0100 is the first
// value no such octet can be, so it can never be read as a public protocol's address.
constexpr uint16_t tower_unix_socket = 0x0100;

struct string_binding {
  uint16_t tower_id = 0;   // never 0: 0 ends the list
  std::u16string address;  // without NULs
  bool operator==(const string_binding&) const = default;
};

struct security_binding {
  uint16_t authn_service = 0;  // never 0
  uint16_t authz_service = 0;
  std::u16string principal;
  bool operator==(const security_binding&) const = default;
};

// Where an exporter is reached: its string bindings, then its security bindings.
struct dual_string_array {
  std::vector<string_binding> strings;
  std::vector<security_binding> security;
  bool operator==(const dual_string_array&) const = default;
};

struct standard_reference {
  uint32_t flags = 0;
  uint32_t public_refs = 0;
  uint64_t exporter_id = 0;
  uint64_t object_id = 0;
  GUID ipid{};
  dual_string_array resolver;
  bool operator==(const standard_reference&) const = default;
};

struct custom_reference {
  CLSID unmarshaler{};
  std::vector<uint8_t> data;
  bool operator==(const custom_reference&) const = default;
};

struct object_reference {
  IID iid{};
  std::variant<standard_reference, custom_reference> body;
  bool operator==(const object_reference&) const = default;
};

struct object_reference_decoded {
  object_reference reference;
  size_t size;  // a reference read from a stream ends here; the stream goes on after it
};

// Reads one reference from the start of `bytes`; bytes after it are left alone.
PLATFORM_API object_reference_decoded decode_object_reference(std::span<const uint8_t> bytes);
// Throws Failure(E_INVALIDARG) for what no reader could take back: a tower or authentication
// service of 0, an address holding a NUL, or a string array past 65535 units.
PLATFORM_API std::vector<uint8_t> encode_object_reference(const object_reference& reference);

}  // namespace innkeep::com
