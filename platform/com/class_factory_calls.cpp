/*
 * Converts the arguments and replies of CreateInstance and LockServer to and from their NDR bytes.
 * Each decoder reads the fields in the order its encoder wrote them, so the two must change
 * together. A body that ends too soon is reported through call_fault as a
 * class_factory_call_error.
 */
#include "class_factory_calls.h"

#include <limits>

#include "call_body.h"

namespace innkeep::com {
namespace {

struct call_fault {
  static class_factory_call_error error(const byte_read_fault& f) {
    return class_factory_call_error(std::string(f.what) + " at offset " + std::to_string(f.offset) +
                                    " runs past the body's " + std::to_string(f.size) + " bytes");
  }
};
using reader = byte_reader<call_fault>;

// The decoder only tests this for being nonzero, which marks the reference as present.
constexpr uint32_t kReferent = 0x00020000;

}  // namespace

void encode_create_instance(byte_writer& out, const IID& iid) { write_iid(out, iid); }

IID decode_create_instance(std::span<const uint8_t> body) {
  reader r(body);
  return read_iid(r);
}

void encode_create_instance_reply(byte_writer& out, const create_instance_reply& reply) {
  out.align(4);
  if (reply.reference.empty()) {
    out.u32(0);
  } else {
    // The size travels in 32 bits, so a larger one is refused, not cut short.
    if (reply.reference.size() > std::numeric_limits<uint32_t>::max())
      throw Failure(E_INVALIDARG,
                    "class factory call: an object reference of " + std::to_string(reply.reference.size()) + " bytes");
    auto size = static_cast<uint32_t>(reply.reference.size());
    out.u32(kReferent);
    // The size goes out twice, as conformance and as length. A 5-byte reference written from
    // offset 0 takes 4 + 4 + 4 + 5 = 17 bytes, and the result is then aligned to offset 20.
    out.u32(size);
    out.u32(size);
    out.raw(reply.reference);
  }
  write_result(out, reply.result);
}

create_instance_reply decode_create_instance_reply(std::span<const uint8_t> body) {
  reader r(body);
  create_instance_reply reply;
  if (r.u32("object pointer") != 0) {
    uint32_t conformance = r.u32("object reference conformance");
    uint32_t size = r.u32("object reference size");
    // Zero is refused too, because an empty reference is sent as a null pointer.
    if (size != conformance || size == 0)
      throw class_factory_call_error("an object reference of " + std::to_string(size) + " bytes in a structure of " +
                                     std::to_string(conformance));
    auto bytes = r.bytes(size, "object reference");
    reply.reference.assign(bytes.begin(), bytes.end());
  }
  reply.result = read_result(r);
  return reply;
}

void encode_lock_server(byte_writer& out, bool lock) {
  out.align(4);
  out.u32(lock ? 1 : 0);
}

bool decode_lock_server(std::span<const uint8_t> body) {
  reader r(body);
  return r.u32("lock flag") != 0;
}

void encode_lock_server_reply(byte_writer& out, const lock_server_reply& reply) { write_result(out, reply.result); }

lock_server_reply decode_lock_server_reply(std::span<const uint8_t> body) {
  reader r(body);
  return lock_server_reply{read_result(r)};
}

}  // namespace innkeep::com
