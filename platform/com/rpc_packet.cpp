/*
 * Converts between the bytes of one RPC packet and an rpc_packet value. Decoding checks the common
 * header first, lets its type choose the body reader, and then requires that reader to have used
 * up the packet exactly. Encoding runs the other way: the header goes out with an empty length
 * field, the body follows, and the length is filled in once it is known. Bytes that break the
 * format raise rpc_packet_error, while a value that cannot be encoded raises Failure with
 * E_INVALIDARG.
 */
#include "rpc_packet.h"

#include <cstring>
#include <limits>

#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>

namespace innkeep::com {
namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kMinorVersion = 0;
// Little-endian integers, ASCII characters, IEEE floating point.
constexpr uint8_t kDataRepresentation[4] = {0x10, 0x00, 0x00, 0x00};
constexpr size_t kObjectSize = 16;

// Tells byte_reader what to throw when a field runs past the end, so a truncated packet surfaces
// as the same error as a malformed one.
struct packet_fault {
  static rpc_packet_error error(const byte_read_fault& f) {
    return rpc_packet_error(std::string(f.what) + " at offset " + std::to_string(f.offset) +
                            " runs past the packet's " + std::to_string(f.size) + " bytes");
  }
};
using reader = byte_reader<packet_fault>;

[[noreturn]] void fail(const std::string& what) { throw rpc_packet_error(what); }

// Casting any byte is well defined because the enum has a fixed underlying type. Values in its
// gaps, such as 1 or 16, match no case and give false.
bool known(uint8_t type) {
  switch (static_cast<rpc_packet_type>(type)) {
    case rpc_packet_type::request:
    case rpc_packet_type::response:
    case rpc_packet_type::fault:
    case rpc_packet_type::bind:
    case rpc_packet_type::bind_ack:
    case rpc_packet_type::bind_nak:
    case rpc_packet_type::alter_context:
    case rpc_packet_type::alter_context_resp:
    case rpc_packet_type::shutdown:
    case rpc_packet_type::co_cancel:
    case rpc_packet_type::orphaned: return true;
  }
  return false;
}

// The alternative of rpc_packet_body that a packet of `type` carries.
size_t body_index(rpc_packet_type type) {
  // These numbers are positions in the rpc_packet_body variant and are compared with its index(),
  // so reordering the variant means changing them too.
  switch (type) {
    case rpc_packet_type::request: return 0;
    case rpc_packet_type::response: return 1;
    case rpc_packet_type::fault: return 2;
    case rpc_packet_type::bind:
    case rpc_packet_type::alter_context: return 3;
    case rpc_packet_type::bind_ack:
    case rpc_packet_type::alter_context_resp: return 4;
    case rpc_packet_type::bind_nak: return 5;
    // The types without a body end up here, but so would an unlisted value, which is why
    // append_rpc_packet asks known() first.
    default: return 6;
  }
}

GUID read_guid(reader& r, const char* what) {
  GUID g;
  // The wire bytes become the GUID's memory unchanged, which relies on a little-endian host for
  // its integer fields.
  std::memcpy(&g, r.bytes(sizeof g, what).data(), sizeof g);
  return g;
}

rpc_syntax read_syntax(reader& r) {
  rpc_syntax s;
  s.uuid = read_guid(r, "syntax id");
  s.major = r.u16("syntax major version");
  s.minor = r.u16("syntax minor version");
  return s;
}

void write_syntax(byte_writer& w, const rpc_syntax& s) {
  w.raw(&s.uuid, sizeof s.uuid);
  w.u16(s.major);
  w.u16(s.minor);
}

rpc_bind read_bind(reader& r) {
  rpc_bind b;
  b.max_transmit = r.u16("max transmit fragment");
  b.max_receive = r.u16("max receive fragment");
  b.association_group = r.u32("association group");
  uint8_t count = r.u8("context count");
  // Skipping these brings the list to offset 12 of the body, or 28 of the packet, a multiple of 4.
  r.bytes(3, "context list reserved");
  // The count is at most 255 and the loop stops when i reaches it, so i does not wrap.
  for (uint8_t i = 0; i < count; ++i) {
    rpc_context c;
    c.id = r.u16("context id");
    uint8_t syntaxes = r.u8("transfer syntax count");
    r.u8("context reserved");
    if (syntaxes == 0) fail("context " + std::to_string(c.id) + " offers no transfer syntax");
    c.abstract_syntax = read_syntax(r);
    for (uint8_t k = 0; k < syntaxes; ++k) c.transfer_syntaxes.push_back(read_syntax(r));
    b.contexts.push_back(std::move(c));
  }
  return b;
}

rpc_bind_ack read_bind_ack(reader& r) {
  rpc_bind_ack a;
  a.max_transmit = r.u16("max transmit fragment");
  a.max_receive = r.u16("max receive fragment");
  a.association_group = r.u32("association group");
  uint16_t length = r.u16("secondary address length");
  auto address = r.bytes(length, "secondary address");
  if (length > 0) {
    auto nul = std::memchr(address.data(), 0, length);
    // The first NUL must be the last byte: with length 4, it must sit at index 3. An earlier NUL
    // fails, and so does a missing one, for which memchr returns null.
    if (nul != address.data() + length - 1) fail("the secondary address is not one NUL-terminated text");
    a.secondary_address.assign(reinterpret_cast<const char*>(address.data()), length - 1);
  }
  // The padding depends on the address. With length 4, the address ends at packet offset 30 and
  // the result count is read at 32.
  r.align(4);
  uint8_t count = r.u8("result count");
  r.bytes(3, "result list reserved");
  for (uint8_t i = 0; i < count; ++i) {
    rpc_bind_result res;
    res.result = r.u16("result");
    res.reason = r.u16("reason");
    res.transfer_syntax = read_syntax(r);
    a.results.push_back(res);
  }
  return a;
}

rpc_bind_nak read_bind_nak(reader& r) {
  rpc_bind_nak n;
  n.reason = r.u16("reject reason");
  uint8_t count = r.u8("protocol count");
  for (uint8_t i = 0; i < count; ++i) {
    rpc_protocol_version v;
    v.major = r.u8("protocol major version");
    v.minor = r.u8("protocol minor version");
    n.versions.push_back(v);
  }
  return n;
}

rpc_packet_body read_body(reader& r, const rpc_header& h) {
  switch (h.type) {
    case rpc_packet_type::request: {
      rpc_request q;
      q.alloc_hint = r.u32("allocation hint");
      q.context_id = r.u16("context id");
      q.method = r.u16("method number");
      if (h.flags & rpc_flag::object_uuid) q.object = read_guid(r, "object");
      // Whatever is left is the body, and it may be empty: a 40-byte request that names an object
      // has 16 bytes of header, 8 of fixed fields and 16 of GUID.
      q.body = r.bytes(r.size() - r.at(), "body");
      return q;
    }
    case rpc_packet_type::response: {
      rpc_response s;
      s.alloc_hint = r.u32("allocation hint");
      s.context_id = r.u16("context id");
      s.cancel_count = r.u8("cancel count");
      r.u8("reserved");
      s.body = r.bytes(r.size() - r.at(), "body");
      return s;
    }
    case rpc_packet_type::fault: {
      rpc_fault f;
      f.alloc_hint = r.u32("allocation hint");
      f.context_id = r.u16("context id");
      f.cancel_count = r.u8("cancel count");
      r.u8("reserved");
      f.status = static_cast<HRESULT>(r.u32("status"));
      // This ends the fault at 32 bytes in all; anything after it is refused by the end check in
      // decode_rpc_packet.
      r.u32("reserved");
      return f;
    }
    case rpc_packet_type::bind:
    case rpc_packet_type::alter_context: return read_bind(r);
    case rpc_packet_type::bind_ack:
    case rpc_packet_type::alter_context_resp: return read_bind_ack(r);
    case rpc_packet_type::bind_nak: return read_bind_nak(r);
    // Nothing is read, so the end check accepts such a packet only when it is exactly the 16-byte
    // header.
    default: return rpc_no_body{};
  }
}

template <class T>
uint8_t count8(const std::vector<T>& items, const char* what) {
  // A list of 255 items passes. One of 256 would be cast to a count of 0, and the peer would
  // misread the items that follow.
  if (items.size() > std::numeric_limits<uint8_t>::max())
    throw Failure(E_INVALIDARG, std::string("RPC packet: more ") + what + " than 255");
  return static_cast<uint8_t>(items.size());
}

void write_bind(byte_writer& w, const rpc_bind& b) {
  w.u16(b.max_transmit);
  w.u16(b.max_receive);
  w.u32(b.association_group);
  w.u8(count8(b.contexts, "contexts"));
  // This byte and the next two are the three reserved bytes that read_bind skips.
  w.u8(0);
  w.u16(0);
  for (const auto& c : b.contexts) {
    w.u16(c.id);
    w.u8(count8(c.transfer_syntaxes, "transfer syntaxes"));
    w.u8(0);
    write_syntax(w, c.abstract_syntax);
    for (const auto& s : c.transfer_syntaxes) write_syntax(w, s);
  }
}

void write_bind_ack(byte_writer& w, const rpc_bind_ack& a) {
  w.u16(a.max_transmit);
  w.u16(a.max_receive);
  w.u32(a.association_group);
  const std::string& address = a.secondary_address;
  // The length field counts the NUL as well, so 65534 characters is the most that 16 bits can
  // describe. An inner NUL would be refused by read_bind_ack.
  if (address.find('\0') != std::string::npos || address.size() >= std::numeric_limits<uint16_t>::max())
    throw Failure(E_INVALIDARG, "RPC packet: a secondary address holds a NUL or is too long");
  // An empty address is sent as length 0 with no NUL, not as a lone NUL of length 1.
  w.u16(address.empty() ? 0 : static_cast<uint16_t>(address.size() + 1));
  if (!address.empty()) w.raw(address.c_str(), address.size() + 1);
  w.align(4);
  w.u8(count8(a.results, "results"));
  w.u8(0);
  w.u16(0);
  for (const auto& r : a.results) {
    w.u16(r.result);
    w.u16(r.reason);
    write_syntax(w, r.transfer_syntax);
  }
}

void write_body(byte_writer& w, const rpc_packet_body& body) {
  // An rpc_no_body matches no branch and adds nothing after the header.
  if (auto* q = std::get_if<rpc_request>(&body)) {
    w.u32(q->alloc_hint);
    w.u16(q->context_id);
    w.u16(q->method);
    // append_rpc_packet sets the object flag from this same optional, so the flag and these 16
    // bytes agree.
    if (q->object) w.raw(&*q->object, kObjectSize);
    w.raw(q->body);
  } else if (auto* s = std::get_if<rpc_response>(&body)) {
    w.u32(s->alloc_hint);
    w.u16(s->context_id);
    w.u8(s->cancel_count);
    w.u8(0);
    w.raw(s->body);
  } else if (auto* f = std::get_if<rpc_fault>(&body)) {
    w.u32(f->alloc_hint);
    w.u16(f->context_id);
    w.u8(f->cancel_count);
    w.u8(0);
    w.u32(static_cast<uint32_t>(f->status));
    w.u32(0);
  } else if (auto* b = std::get_if<rpc_bind>(&body)) {
    write_bind(w, *b);
  } else if (auto* a = std::get_if<rpc_bind_ack>(&body)) {
    write_bind_ack(w, *a);
  } else if (auto* n = std::get_if<rpc_bind_nak>(&body)) {
    w.u16(n->reason);
    w.u8(count8(n->versions, "protocol versions"));
    for (const auto& v : n->versions) {
      w.u8(v.major);
      w.u8(v.minor);
    }
  }
}

size_t packet_size(std::span<const uint8_t> header) { return decode_rpc_header(header).fragment_length; }

}  // namespace

const PacketFormat rpc_packet_format{rpc_header_size, packet_size};

rpc_header decode_rpc_header(std::span<const uint8_t> bytes) {
  // first() may not be asked for more than the span holds, hence the min. Input that is too short
  // fails at the first field it lacks: with 10 bytes, that is the authentication length at offset
  // 10, if the fields before it pass.
  reader r(bytes.first(std::min(bytes.size(), rpc_header_size)));
  uint8_t version = r.u8("version");
  uint8_t minor = r.u8("minor version");
  if (version != kVersion || minor != kMinorVersion)
    fail("version " + std::to_string(version) + "." + std::to_string(minor) + " where 5.0 was expected");
  uint8_t type = r.u8("packet type");
  if (!known(type)) fail("unknown packet type " + std::to_string(type));
  rpc_header h;
  h.type = static_cast<rpc_packet_type>(type);
  h.flags = r.u8("flags");
  // This has to come before the fragment length, the first field whose meaning depends on byte
  // order.
  if (std::memcmp(r.bytes(4, "data representation").data(), kDataRepresentation, 4) != 0)
    fail("a data representation other than little-endian, ASCII, IEEE");
  h.fragment_length = r.u16("fragment length");
  // A length of exactly 16 is allowed: a header with no body.
  if (h.fragment_length < rpc_header_size)
    fail("fragment length " + std::to_string(h.fragment_length) + " is shorter than the header");
  // Authentication data would follow the body, and read_body would take it for part of a request's
  // or response's bytes.
  if (uint16_t auth = r.u16("authentication length"); auth != 0)
    fail("authentication length " + std::to_string(auth) + " where none is spoken");
  h.call_id = r.u32("call id");
  return h;
}

rpc_packet decode_rpc_packet(std::span<const uint8_t> bytes) {
  rpc_header h = decode_rpc_header(bytes);
  if (h.fragment_length != bytes.size())
    fail("fragment length " + std::to_string(h.fragment_length) + " where " + std::to_string(bytes.size()) +
         " bytes are present");
  // Only the request reader looks at this flag, so on another type it would otherwise pass
  // unnoticed.
  if (h.type != rpc_packet_type::request && (h.flags & rpc_flag::object_uuid))
    fail("an object UUID on a packet other than a request");
  // The reader starts at the packet's first byte and steps over the header, so that align(4) and
  // the offsets in error messages count from the packet's start.
  reader r(bytes);
  r.bytes(rpc_header_size, "header");
  rpc_packet p{h.type, h.flags, h.call_id, read_body(r, h)};
  if (r.at() != r.size())
    fail(std::to_string(r.size() - r.at()) + " bytes past the end of the packet's body at offset " +
         std::to_string(r.at()));
  return p;
}

void append_rpc_packet(byte_writer& out, const rpc_packet& packet) {
  // The body's alternative must be the one its type calls for, or the peer would decode it by the
  // wrong layout. A valueless variant has the index npos and is refused as well.
  if (!known(static_cast<uint8_t>(packet.type)) || packet.body.index() != body_index(packet.type))
    throw Failure(E_INVALIDARG, "RPC packet: a body that does not suit packet type " +
                                    std::to_string(static_cast<unsigned>(packet.type)));
  auto* request = std::get_if<rpc_request>(&packet.body);
  // The writer may already hold other data, so the size and the length field's position are
  // counted from here.
  size_t start = out.size();
  out.u8(kVersion);
  out.u8(kMinorVersion);
  out.u8(static_cast<uint8_t>(packet.type));
  // The caller's own object bit is dropped; only the presence of an object in a request sets it.
  uint8_t flags = packet.flags & ~rpc_flag::object_uuid;
  out.u8(request && request->object ? flags | rpc_flag::object_uuid : flags);
  out.raw(kDataRepresentation, sizeof kDataRepresentation);
  out.u16(0);  // fragment length, set below
  out.u16(0);
  out.u32(packet.call_id);
  write_body(out, packet.body);
  size_t size = out.size() - start;
  // The size is known only after writing, so the check comes late. 65535 passes; 65536 would
  // become 0 in the 16-bit field.
  if (size > rpc_max_fragment_size)
    throw Failure(E_INVALIDARG, "RPC packet: " + std::to_string(size) + " bytes do not fit one fragment");
  // The length sits at offset 8, after version, minor version, type and flags at one byte each and
  // four bytes of data representation.
  out.u16_at(start + 8, static_cast<uint16_t>(size));
}

std::vector<uint8_t> encode_rpc_packet(const rpc_packet& packet) {
  byte_writer w;
  append_rpc_packet(w, packet);
  return std::move(w).bytes();
}

}  // namespace innkeep::com
