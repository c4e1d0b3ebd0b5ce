// The BSTR user-marshal routines over the BSTR wire form. A routine reached with bytes that are
// no BSTR, or with a buffer too short, answers null and leaves the value as it was.
#include <innkeep/bstr.h>
#include <innkeep/entry_guard.h>
#include <innkeep/internal/bstr_wire.h>
#include <innkeep/user_marshal.h>

#include <cstring>

namespace innkeep::rpc {
namespace {

USER_MARSHAL_CB& record_of(ULONG* flags) { return *reinterpret_cast<USER_MARSHAL_CB*>(flags); }

// Where `buffer` lies in the record's body, or nothing when it lies outside.
bool offset_in(const USER_MARSHAL_CB& record, const unsigned char* buffer, size_t& offset) {
  if (!record.BufferStart || !buffer || buffer < record.BufferStart || buffer > record.BufferEnd) return false;
  offset = static_cast<size_t>(buffer - record.BufferStart);
  return true;
}

}  // namespace
}  // namespace innkeep::rpc

using namespace innkeep;
using namespace innkeep::rpc;

ULONG BSTR_UserSize(ULONG*, ULONG start, BSTR* bstr) {
  return static_cast<ULONG>(bstr_wire_end(start, bstr ? *bstr : nullptr));
}

unsigned char* BSTR_UserMarshal(ULONG* flags, unsigned char* buffer, BSTR* bstr) {
  unsigned char* end = nullptr;
  guarded([&]() -> HRESULT {
    USER_MARSHAL_CB& record = record_of(flags);
    size_t offset;
    if (!bstr || !offset_in(record, buffer, offset)) return E_INVALIDARG;
    // Written after as many bytes as `buffer` lies past a 4-byte boundary, so that the form's
    // alignment comes out as the body's.
    size_t skew = offset % 4;
    byte_writer out;
    for (size_t i = 0; i < skew; ++i) out.u8(0);
    ndr_referent_ids ids(record.NextReferentId);
    write_bstr_wire(out, *bstr, ids);
    size_t length = out.size() - skew;
    if (length > static_cast<size_t>(record.BufferEnd - buffer)) return RPC_X_BAD_STUB_DATA;
    std::memcpy(buffer, out.bytes().data() + skew, length);
    record.NextReferentId = ids.following();
    end = buffer + length;
    return S_OK;
  });
  return end;
}

unsigned char* BSTR_UserUnmarshal(ULONG* flags, unsigned char* buffer, BSTR* bstr) {
  unsigned char* end = nullptr;
  guarded([&]() -> HRESULT {
    USER_MARSHAL_CB& record = record_of(flags);
    size_t offset;
    if (!bstr || !offset_in(record, buffer, offset)) return E_INVALIDARG;
    ndr_reader in(record.BufferStart, static_cast<size_t>(record.BufferEnd - record.BufferStart));
    in.bytes(offset, "the body before the BSTR");
    BSTR read = read_bstr_wire(in);
    SysFreeString(*bstr);
    *bstr = read;
    end = record.BufferStart + in.at();
    return S_OK;
  });
  return end;
}

void BSTR_UserFree(ULONG*, BSTR* bstr) {
  if (!bstr) return;
  SysFreeString(*bstr);
  *bstr = nullptr;
}
