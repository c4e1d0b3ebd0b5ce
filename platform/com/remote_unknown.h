#pragma once
// The remote-unknown interface {00000131-0000-0000-C000-000000000046}: the calls a proxy manager
// makes on the exporter of its object to ask for more interfaces (RemQueryInterface, method 3)
// and to count references to them (RemAddRef 4, RemRelease 5). Here are their arguments and
// results in NDR, as they follow a call's ORPC header. Private to com.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <innkeep/byte_writer.h>
#include <innkeep/failure.h>
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

INNKEEP_GUID(IID_IRemUnknown, 0x00000131, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

namespace innkeep::com {

// Arguments or results that do not decode, as any stub reports them.
struct remote_unknown_error : DecodeError {
  explicit remote_unknown_error(const std::string& what)
      : DecodeError(RPC_X_BAD_STUB_DATA, "remote unknown: " + what) {}
};

namespace remote_unknown_method {
constexpr uint16_t query_interface = 3;
constexpr uint16_t add_ref = 4;
constexpr uint16_t release = 5;
}  // namespace remote_unknown_method

// A reference's standard part (STDOBJREF): the same fields an object reference carries.
struct std_objref {
  uint32_t flags = 0;
  uint32_t public_refs = 0;
  uint64_t exporter_id = 0;
  uint64_t object_id = 0;
  GUID ipid{};
  bool operator==(const std_objref&) const = default;
};

struct rem_query_interface_args {
  GUID ipid{};        // any interface of the object
  uint32_t refs = 0;  // references each found interface starts with
  std::vector<IID> iids;
  bool operator==(const rem_query_interface_args&) const = default;
};

struct rem_query_interface_result {
  HRESULT result = S_OK;
  std_objref reference;  // meaningful when result succeeded
  bool operator==(const rem_query_interface_result&) const = default;
};

// An entry of RemAddRef's and RemRelease's argument: how many references of one interface.
struct rem_interface_ref {
  GUID ipid{};
  uint32_t public_refs = 0;
  uint32_t private_refs = 0;
  bool operator==(const rem_interface_ref&) const = default;
};

// A reply's results and the call's own HRESULT, which ends every reply.
template <class Result>
struct rem_reply {
  std::vector<Result> results;
  HRESULT result = S_OK;
  bool operator==(const rem_reply&) const = default;
};

// Writers append at the writer's end, aligned from its origin (the body's start); readers take
// the bytes from the same origin. A count past 65535 (the u16 the calls carry) is refused.
PLATFORM_API void encode_rem_query_interface(byte_writer& out, const rem_query_interface_args& args);
PLATFORM_API rem_query_interface_args decode_rem_query_interface(std::span<const uint8_t> body, size_t at);
PLATFORM_API void encode_rem_query_interface_reply(byte_writer& out,
                                                   const rem_reply<rem_query_interface_result>& reply);
PLATFORM_API rem_reply<rem_query_interface_result> decode_rem_query_interface_reply(std::span<const uint8_t> body,
                                                                                    size_t at);

// RemAddRef's and RemRelease's arguments alike.
PLATFORM_API void encode_rem_refs(byte_writer& out, const std::vector<rem_interface_ref>& refs);
PLATFORM_API std::vector<rem_interface_ref> decode_rem_refs(std::span<const uint8_t> body, size_t at);
// RemAddRef answers one result per entry; RemRelease only its HRESULT (no results).
PLATFORM_API void encode_rem_results_reply(byte_writer& out, const rem_reply<HRESULT>& reply, bool with_results);
PLATFORM_API rem_reply<HRESULT> decode_rem_results_reply(std::span<const uint8_t> body, size_t at, bool with_results);

}  // namespace innkeep::com
