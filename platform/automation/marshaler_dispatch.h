#pragma once
// IDispatch's own methods on the wire, for every dual interface's proxy and stub (slots 3 to 6).
// GetTypeInfo is answered by the proxy from the registered type information it already holds,
// so it never travels.
//   GetTypeInfoCount  request: nothing.  reply: the count (u32), the HRESULT
//   GetIDsOfNames     request: the IID (16 bytes), the locale (u32), the count (u32), that many
//                     BSTRs.  reply: the count (u32), that many DISPIDs (u32), the HRESULT
//   Invoke            request: the member (u32), the IID (16 bytes), the locale (u32), the flags
//                     (u32), the argument count (u32), the named count (u32), whether a result is
//                     wanted (u32 0 or 1), the named DISPIDs (u32 each), the arguments (VARIANTs
//                     in the order of rgvarg).  reply: the result (a VARIANT, when wanted), then
//                     for each VT_BYREF argument what it points at after the call (a VARIANT of
//                     the type pointed at), the exception (u16 code, u16 0, source, description
//                     and help file as BSTRs, u32 help context, u32 scode), the argument in error
//                     (u32), the HRESULT
#include <innkeep/byte_writer.h>
#include <innkeep/dispatch.h>

#include <span>

#include "marshaler_wire.h"

namespace innkeep::marshaler {

constexpr ULONG kGetTypeInfoCount = 3;
constexpr ULONG kGetTypeInfo = 4;
constexpr ULONG kGetIDsOfNames = 5;
constexpr ULONG kInvoke = 6;

// The proxy's side: each read leaves the caller's outputs untouched when the reply does not decode.
HRESULT read_count_reply(std::span<const uint8_t> reply, UINT* count);
void write_names_request(REFIID iid, LPOLESTR* names, UINT count, LCID locale, byte_writer& out);
HRESULT read_names_reply(std::span<const uint8_t> reply, UINT count, DISPID* ids);
void write_invoke_request(DISPID member, REFIID iid, LCID locale, WORD flags, const DISPPARAMS& params,
                          bool want_result, byte_writer& out, call_wire& interfaces);
HRESULT read_invoke_reply(std::span<const uint8_t> reply, DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                          UINT* arg_err, call_wire& interfaces);

// The stub's side: serves slot 3, 5 or 6 on `object`. Throws for a request that does not decode.
void serve_dispatch(ULONG slot, IDispatch* object, std::span<const uint8_t> request, byte_writer& reply,
                    call_wire& interfaces);

}  // namespace innkeep::marshaler
