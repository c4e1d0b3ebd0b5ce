/*
 * Encodes and decodes the bodies of the remote unknown's calls and replies. Each encoder has a
 * decoder that must take the same fields with the same alignment, since nothing in the bytes marks
 * where a field starts. Arguments carry their count twice, and replies end in the call's HRESULT.
 * Decoders start at `at`, past the ORPC header, and throw on a body that is too short or whose
 * counts disagree.
 */
#include "remote_unknown.h"

#include <cstring>

#include <innkeep/byte_reader.h>

namespace innkeep::com {
namespace {

struct rem_fault {
  static remote_unknown_error error(const byte_read_fault& f) {
    return remote_unknown_error(std::string(f.what) + " at offset " + std::to_string(f.offset) +
                                " runs past the body's " + std::to_string(f.size) + " bytes");
  }
};
using reader = byte_reader<rem_fault>;

// Any non-zero value: a unique pointer with one referent, which follows at once.
constexpr uint32_t kReferent = 0x00020000;
// The largest count a 16-bit field can carry; the reply decoders hold their 32-bit counts to it
// too.
constexpr size_t kMaxCount = 0xFFFF;

reader reader_at(std::span<const uint8_t> body, size_t at) {
  reader r(body);
  // The header is read past rather than cut off, so offsets, and with them alignment, still count
  // from the start of the body.
  r.bytes(at, "the ORPC header");
  return r;
}

void write_guid(byte_writer& w, const GUID& g) { w.raw(&g, sizeof g); }
GUID read_guid(reader& r, const char* what) {
  GUID g;
  std::memcpy(&g, r.bytes(sizeof g, what).data(), sizeof g);
  return g;
}

uint16_t checked_count(size_t count) {
  // Without this check the cast would wrap: 65536 entries would be announced as 0.
  if (count > kMaxCount) throw Failure(E_INVALIDARG, "remote unknown: " + std::to_string(count) + " entries");
  return static_cast<uint16_t>(count);
}

// A conformant array's count must be the count the call names: the bytes after it are read by it.
uint32_t read_conformance(reader& r, uint32_t expected, const char* what) {
  r.align(4);
  uint32_t count = r.u32(what);
  if (count != expected)
    throw remote_unknown_error(std::string(what) + " " + std::to_string(count) + " where the call names " +
                               std::to_string(expected));
  return count;
}

void write_std_objref(byte_writer& w, const std_objref& s) {
  // Two 32-bit fields, two 64-bit ones and a 16-byte GUID: 40 bytes, beginning on an 8-byte
  // boundary for the 64-bit ids.
  w.align(8);
  w.u32(s.flags);
  w.u32(s.public_refs);
  w.u64(s.exporter_id);
  w.u64(s.object_id);
  write_guid(w, s.ipid);
}

std_objref read_std_objref(reader& r) {
  r.align(8);
  std_objref s;
  s.flags = r.u32("reference flags");
  s.public_refs = r.u32("public references");
  s.exporter_id = r.u64("exporter id");
  s.object_id = r.u64("object id");
  s.ipid = read_guid(r, "interface pointer id");
  return s;
}

HRESULT read_result(reader& r, const char* what) {
  r.align(4);
  return static_cast<HRESULT>(r.u32(what));
}

void end_reply(byte_writer& w, HRESULT result) {
  w.align(4);
  w.u32(static_cast<uint32_t>(result));
}

}  // namespace

void encode_rem_query_interface(byte_writer& out, const rem_query_interface_args& args) {
  uint16_t count = checked_count(args.iids.size());
  out.align(4);
  write_guid(out, args.ipid);
  out.u32(args.refs);
  out.u16(count);
  // The array's own count is 32 bits wide, so the 16-bit one before it is padded. From offset 0,
  // the ipid takes 0 to 15, refs 16, the short count 20, this count 24 and the ids start at 28.
  out.align(4);
  out.u32(count);
  for (const IID& iid : args.iids) write_guid(out, iid);
}

rem_query_interface_args decode_rem_query_interface(std::span<const uint8_t> body, size_t at) {
  reader r = reader_at(body, at);
  r.align(4);
  rem_query_interface_args args;
  args.ipid = read_guid(r, "interface pointer id");
  args.refs = r.u32("reference count");
  uint32_t count = read_conformance(r, r.u16("interface count"), "interface array count");
  // Checks the whole array at once, so a count larger than the body fails before any id is stored.
  r.need(r.at(), size_t{count} * sizeof(IID), "interface ids");
  for (uint32_t i = 0; i < count; ++i) args.iids.push_back(read_guid(r, "interface id"));
  return args;
}

void encode_rem_query_interface_reply(byte_writer& out, const rem_reply<rem_query_interface_result>& reply) {
  uint16_t count = checked_count(reply.results.size());
  out.align(4);
  // No results are sent as a null pointer with no array after it; the decoder refuses a non-null
  // pointer with a count of 0.
  if (count == 0) {
    out.u32(0);
  } else {
    out.u32(kReferent);
    out.u32(count);
    for (const auto& result : reply.results) {
      // Each element takes 48 bytes: the HRESULT, 4 bytes of padding, then the 40-byte reference.
      // In a body starting at offset 0, the first HRESULT is at 8, its reference at 16, and the
      // next element at 56.
      out.align(8);
      out.u32(static_cast<uint32_t>(result.result));
      write_std_objref(out, result.reference);
    }
  }
  end_reply(out, reply.result);
}

rem_reply<rem_query_interface_result> decode_rem_query_interface_reply(std::span<const uint8_t> body, size_t at) {
  reader r = reader_at(body, at);
  r.align(4);
  rem_reply<rem_query_interface_result> reply;
  if (r.u32("results pointer") != 0) {
    r.align(4);
    uint32_t count = r.u32("result count");
    if (count == 0 || count > kMaxCount) throw remote_unknown_error(std::to_string(count) + " results");
    for (uint32_t i = 0; i < count; ++i) {
      r.align(8);
      rem_query_interface_result result;
      result.result = static_cast<HRESULT>(r.u32("a result's HRESULT"));
      result.reference = read_std_objref(r);
      reply.results.push_back(result);
    }
  }
  reply.result = read_result(r, "the call's HRESULT");
  return reply;
}

void encode_rem_refs(byte_writer& out, const std::vector<rem_interface_ref>& refs) {
  uint16_t count = checked_count(refs.size());
  out.align(4);
  out.u16(count);
  out.align(4);
  out.u32(count);
  for (const auto& ref : refs) {
    write_guid(out, ref.ipid);
    out.u32(ref.public_refs);
    out.u32(ref.private_refs);
  }
}

std::vector<rem_interface_ref> decode_rem_refs(std::span<const uint8_t> body, size_t at) {
  reader r = reader_at(body, at);
  r.align(4);
  uint32_t count = read_conformance(r, r.u16("reference count"), "reference array count");
  // An entry is a 16-byte ipid and two 32-bit counts, 24 bytes. This must come before the vector
  // is sized by a count taken from the body.
  r.need(r.at(), size_t{count} * 24, "references");
  std::vector<rem_interface_ref> refs(count);
  for (auto& ref : refs) {
    ref.ipid = read_guid(r, "interface pointer id");
    ref.public_refs = r.u32("public references");
    ref.private_refs = r.u32("private references");
  }
  return refs;
}

void encode_rem_results_reply(byte_writer& out, const rem_reply<HRESULT>& reply, bool with_results) {
  // The flag is not in the bytes, so both sides must choose it by the method called; a mismatch
  // would take the count for the HRESULT, or the reverse.
  if (with_results) {
    out.align(4);
    out.u32(checked_count(reply.results.size()));
    for (HRESULT result : reply.results) out.u32(static_cast<uint32_t>(result));
  }
  end_reply(out, reply.result);
}

rem_reply<HRESULT> decode_rem_results_reply(std::span<const uint8_t> body, size_t at, bool with_results) {
  reader r = reader_at(body, at);
  rem_reply<HRESULT> reply;
  if (with_results) {
    r.align(4);
    uint32_t count = r.u32("result count");
    if (count > kMaxCount) throw remote_unknown_error(std::to_string(count) + " results");
    r.need(r.at(), size_t{count} * 4, "results");
    for (uint32_t i = 0; i < count; ++i) reply.results.push_back(static_cast<HRESULT>(r.u32("a result")));
  }
  reply.result = read_result(r, "the call's HRESULT");
  return reply;
}

}  // namespace innkeep::com
