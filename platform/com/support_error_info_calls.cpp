#include "support_error_info_calls.h"

#include <innkeep/byte_reader.h>

#include <cstring>

namespace innkeep::com {
namespace {

struct call_fault {
  static support_error_info_call_error error(const byte_read_fault& f) {
    return support_error_info_call_error(std::string(f.what) + " at offset " + std::to_string(f.offset) +
                                         " runs past the body's " + std::to_string(f.size) + " bytes");
  }
};
using reader = byte_reader<call_fault>;

}  // namespace

void encode_interface_supports_error_info(byte_writer& out, const IID& iid) {
  out.align(4);
  out.raw(&iid, sizeof iid);
}

IID decode_interface_supports_error_info(std::span<const uint8_t> body) {
  reader r(body);
  IID iid;
  std::memcpy(&iid, r.bytes(sizeof iid, "interface id").data(), sizeof iid);
  return iid;
}

void encode_interface_supports_error_info_reply(byte_writer& out, HRESULT result) {
  out.align(4);
  out.u32(static_cast<uint32_t>(result));
}

HRESULT decode_interface_supports_error_info_reply(std::span<const uint8_t> body) {
  reader r(body);
  return static_cast<HRESULT>(r.u32("HRESULT"));
}

}  // namespace innkeep::com
