/*
 * Writes and reads the headers that precede a call's arguments, with one pair of helpers for the
 * extension list that ends both. The encoders append to the caller's writer; the decoders return
 * the header with the position after it. The bounds on extensions hold in both directions, so a
 * list that was written is never refused for its size when read back.
 */
#include "orpc_header.h"

#include <cstring>

#include <innkeep/byte_reader.h>

namespace innkeep::com {
namespace {

constexpr uint16_t kMajorVersion = 5;
// Any non-zero value: the pointer has one referent, which follows at once.
constexpr uint32_t kExtensionsReferent = 0x00020000;

struct header_fault {
  static orpc_header_error error(const byte_read_fault& f) {
    return orpc_header_error(RPC_E_INVALID_HEADER, std::string(f.what) + " at offset " + std::to_string(f.offset) +
                                                       " runs past the body's " + std::to_string(f.size) + " bytes");
  }
};
using reader = byte_reader<header_fault>;

[[noreturn]] void refuse_extensions(const std::string& what) { throw orpc_header_error(RPC_E_INVALID_EXTENSION, what); }

GUID read_guid(reader& r, const char* what) {
  GUID g;
  std::memcpy(&g, r.bytes(sizeof g, what).data(), sizeof g);
  return g;
}

std::vector<orpc_extension> read_extensions(reader& r) {
  std::vector<orpc_extension> out;
  // A null pointer is the whole list: no count follows it. The value of a non-zero referent is not
  // looked at.
  if (r.u32("extensions pointer") == 0) return out;
  uint32_t count = r.u32("extension count");
  if (count > orpc_max_extensions)
    refuse_extensions(std::to_string(count) + " extensions, past the bound of " + std::to_string(orpc_max_extensions));
  for (uint32_t i = 0; i < count; ++i) {
    // Data may have any length, so the padding comes before each GUID and not after the data. In
    // an ORPCTHIS the first GUID is at 36 and its data at 56; 5 bytes of data end at 61, and a
    // second GUID would start at 64.
    r.align(4);
    orpc_extension e;
    e.id = read_guid(r, "extension id");
    uint32_t size = r.u32("extension size");
    // Refused before the data is read or copied.
    if (size > orpc_max_extension_size)
      refuse_extensions("an extension of " + std::to_string(size) + " bytes, past the bound of " +
                        std::to_string(orpc_max_extension_size));
    auto data = r.bytes(size, "extension data");
    e.data.assign(data.begin(), data.end());
    out.push_back(std::move(e));
  }
  return out;
}

void write_extensions(byte_writer& w, const std::vector<orpc_extension>& extensions) {
  if (extensions.size() > orpc_max_extensions)
    throw Failure(E_INVALIDARG, "ORPC header: " + std::to_string(extensions.size()) + " extensions, past the bound");
  // No extensions are written as a null pointer, never as a referent with a count of 0, though
  // read_extensions takes both.
  if (extensions.empty()) {
    w.u32(0);
    return;
  }
  w.u32(kExtensionsReferent);
  w.u32(static_cast<uint32_t>(extensions.size()));
  for (const auto& e : extensions) {
    if (e.data.size() > orpc_max_extension_size)
      throw Failure(E_INVALIDARG, "ORPC header: an extension of " + std::to_string(e.data.size()) + " bytes");
    w.align(4);
    w.raw(&e.id, sizeof e.id);
    w.u32(static_cast<uint32_t>(e.data.size()));
    w.raw(e.data);
  }
}

}  // namespace

// The fixed fields take 28 bytes, so a header without extensions is 32 bytes long with its null
// pointer.
void encode_orpc_this(byte_writer& out, const orpc_this& header) {
  out.align(4);
  out.u16(header.major);
  out.u16(header.minor);
  out.u32(header.flags);
  out.u32(header.reserved);
  out.raw(&header.causality, sizeof header.causality);
  write_extensions(out, header.extensions);
}

void encode_orpc_that(byte_writer& out, const orpc_that& header) {
  out.align(4);
  out.u32(header.flags);
  write_extensions(out, header.extensions);
}

orpc_decoded<orpc_this> decode_orpc_this(std::span<const uint8_t> body) {
  reader r(body);
  orpc_this h;
  h.major = r.u16("major version");
  // Read before the major version is checked, so that the error can name both.
  h.minor = r.u16("minor version");
  if (h.major != kMajorVersion)
    throw orpc_header_error(RPC_E_INVALID_HEADER, "version " + std::to_string(h.major) + "." + std::to_string(h.minor) +
                                                      " where 5.x was expected");
  h.flags = r.u32("flags");
  h.reserved = r.u32("reserved");
  h.causality = read_guid(r, "causality id");
  h.extensions = read_extensions(r);
  return {std::move(h), r.at()};
}

// An ORPCTHAT carries no version to check; without extensions its arguments start at 8.
orpc_decoded<orpc_that> decode_orpc_that(std::span<const uint8_t> body) {
  reader r(body);
  orpc_that h;
  h.flags = r.u32("flags");
  h.extensions = read_extensions(r);
  return {std::move(h), r.at()};
}

}  // namespace innkeep::com
