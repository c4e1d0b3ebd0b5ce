/*
 * Writes and reads the arguments and the reply of a single call, leaving the layout of the values
 * to helpers shared with other code. Each decoder puts its own reader over the body, so no state
 * passes between calls.
 */
#include "support_error_info_calls.h"

#include "call_body.h"

namespace innkeep::com {
namespace {

// Makes a body that ends too soon surface as support_error_info_call_error, naming the field and
// offset.
struct call_fault {
  static support_error_info_call_error error(const byte_read_fault& f) {
    return support_error_info_call_error(std::string(f.what) + " at offset " + std::to_string(f.offset) +
                                         " runs past the body's " + std::to_string(f.size) + " bytes");
  }
};
using reader = byte_reader<call_fault>;

}  // namespace

void encode_interface_supports_error_info(byte_writer& out, const IID& iid) { write_iid(out, iid); }

IID decode_interface_supports_error_info(std::span<const uint8_t> body) {
  reader r(body);
  return read_iid(r);
}

void encode_interface_supports_error_info_reply(byte_writer& out, HRESULT result) { write_result(out, result); }

HRESULT decode_interface_supports_error_info_reply(std::span<const uint8_t> body) {
  reader r(body);
  return read_result(r);
}

}  // namespace innkeep::com
