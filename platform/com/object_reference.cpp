/*
 * Turns the bytes of a marshaled reference into an object_reference and back. Decoding takes the
 * fields in wire order through one reader, whose failed reads become object_reference_error and
 * whose final position is the reference's size. Encoding checks the values that would end a list
 * early or not fit their count, and throws Failure(E_INVALIDARG) for them. Both directions treat
 * the string array as 16-bit units, since its entry count and its security offset count units, not
 * bytes.
 */
#include "object_reference.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include <innkeep/byte_reader.h>
#include <innkeep/byte_writer.h>

namespace innkeep::com {
namespace {

struct reference_fault {
  static object_reference_error error(const byte_read_fault& f) {
    return object_reference_error(std::string(f.what) + " at offset " + std::to_string(f.offset) + " runs past its " +
                                  std::to_string(f.size) + " bytes");
  }
};
using reader = byte_reader<reference_fault>;

[[noreturn]] void fail(const std::string& what) { throw object_reference_error(what); }

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Copies the GUID as it lies in memory, so its integer fields are taken in the host's byte order;
// memcpy also spares the source bytes from having to be aligned.
GUID read_guid(reader& r, const char* what) {
  GUID g;
  std::memcpy(&g, r.bytes(sizeof g, what).data(), sizeof g);
  return g;
}

// One list of the string array: the units from `at` to `end`, ended by a 0 and perhaps padded
// with zeros up to `end`. `read_entry` reads the entry whose first unit (non-zero) is at `at`.
class unit_list {
 public:
  // `units` is kept by reference, so the array has to outlive the list.
  unit_list(const std::u16string& units, size_t at, size_t end, const char* name)
      : units_(units), at_(at), end_(end), name_(name) {}

  // Only looks at the current unit: a non-zero one stays for unit() to take as the entry's first.
  // An empty range fails too, since even a list without entries needs its closing 0.
  bool next_entry() {
    if (at_ >= end_) fail(std::string("the ") + name_ + " are not ended by a 0 before their end");
    if (units_[at_] != 0) return true;
    for (size_t i = at_ + 1; i < end_; ++i)
      if (units_[i] != 0) fail(std::string("units after the end of the ") + name_);
    return false;
  }
  uint16_t unit() {
    if (at_ >= end_) fail(std::string("an entry of the ") + name_ + " runs past their end");
    return units_[at_++];
  }
  std::u16string text() {
    // The search runs over the whole array, so it can find a NUL that belongs to the other list;
    // one at or past `end_` is refused for that reason.
    size_t nul = units_.find(u'\0', at_);
    if (nul == std::u16string::npos || nul >= end_)
      fail(std::string("a text of the ") + name_ + " is not NUL-terminated before their end");
    std::u16string out = units_.substr(at_, nul - at_);
    // This may now equal `end_`, in which case the following next_entry() reports the missing 0.
    at_ = nul + 1;
    return out;
  }

 private:
  const std::u16string& units_;
  size_t at_, end_;
  const char* name_;
};

// Units 0x0100, '/', 'a', 0, 0, 0 come with count 6 and security offset 5. The first list takes
// tower id 0x0100 and text "/a", then stops at the 0 of index 4; the second starts at index 5 and
// ends at once.
dual_string_array read_string_array(reader& r) {
  uint16_t count = r.u16("string array entry count");
  uint16_t security_offset = r.u16("string array security offset");
  // Keeps both ranges inside `units`. An offset equal to the count passes here, but the security
  // list then fails for want of its closing 0.
  if (security_offset > count)
    fail("security offset " + std::to_string(security_offset) + " past the entry count " + std::to_string(count));
  auto bytes = r.bytes(size_t{count} * 2, "string array");
  std::u16string units(count, u'\0');
  std::memcpy(units.data(), bytes.data(), bytes.size());

  dual_string_array out;
  unit_list strings(units, 0, security_offset, "string bindings");
  while (strings.next_entry()) {
    string_binding b;
    b.tower_id = strings.unit();
    b.address = strings.text();
    out.strings.push_back(std::move(b));
  }
  unit_list security(units, security_offset, count, "security bindings");
  while (security.next_entry()) {
    security_binding b;
    b.authn_service = security.unit();
    // This one may be 0: next_entry() tests only an entry's first unit, the authentication
    // service.
    b.authz_service = security.unit();
    b.principal = security.text();
    out.security.push_back(std::move(b));
  }
  return out;
}

standard_reference read_standard(reader& r) {
  standard_reference s;
  s.flags = r.u32("standard flags");
  s.public_refs = r.u32("public reference count");
  s.exporter_id = r.u64("exporter id");
  s.object_id = r.u64("object id");
  s.ipid = read_guid(r, "interface pointer id");
  s.resolver = read_string_array(r);
  return s;
}

custom_reference read_custom(reader& r) {
  custom_reference c;
  c.unmarshaler = read_guid(r, "unmarshaler class");
  r.u32("extension size");  // no extensions are defined; a reader ignores the field
  uint32_t size = r.u32("custom data size");
  // The claimed size is checked against the bytes present before the copy allocates anything.
  auto data = r.bytes(size, "custom data");
  c.data.assign(data.begin(), data.end());
  return c;
}

// A reader would end the text at an inner NUL and take the units after it for the next entry.
void text_without_nul(std::u16string_view text) {
  if (text.find(u'\0') != std::u16string_view::npos)
    throw Failure(E_INVALIDARG, "object reference: a string binding's text holds a NUL");
}

// The inverse of read_string_array. An array without bindings still gets both closing zeros: count
// 2, security offset 1.
void write_string_array(byte_writer& w, const dual_string_array& array) {
  std::u16string units;
  for (const auto& b : array.strings) {
    if (b.tower_id == 0) throw Failure(E_INVALIDARG, "object reference: tower id 0 would end the list");
    text_without_nul(b.address);
    units += static_cast<char16_t>(b.tower_id);
    units += b.address;
    units += u'\0';
  }
  units += u'\0';
  // Taken after the string bindings' closing 0, so it is the index at which the security list
  // begins.
  size_t security_offset = units.size();
  for (const auto& b : array.security) {
    if (b.authn_service == 0)
      throw Failure(E_INVALIDARG, "object reference: authentication service 0 would end the list");
    text_without_nul(b.principal);
    units += static_cast<char16_t>(b.authn_service);
    units += static_cast<char16_t>(b.authz_service);
    units += b.principal;
    units += u'\0';
  }
  units += u'\0';
  // Has to come before the casts below, which would wrap: 65536 units would be written as a count
  // of 0.
  if (units.size() > std::numeric_limits<uint16_t>::max())
    throw Failure(E_INVALIDARG, "object reference: a string array of " + std::to_string(units.size()) + " units");
  w.u16(static_cast<uint16_t>(units.size()));
  w.u16(static_cast<uint16_t>(security_offset));
  w.utf16(units);
}

}  // namespace

object_reference_decoded decode_object_reference(std::span<const uint8_t> bytes) {
  reader r(bytes);
  if (uint32_t signature = r.u32("signature"); signature != objref_signature)
    fail("signature " + hex(signature) + " where " + hex(objref_signature) + " (MEOW) was expected");
  uint32_t form = r.u32("flags");
  object_reference out;
  out.iid = read_guid(r, "interface id");
  // Compares the whole field, not single bits, so a combination such as 0x5 names no form and is
  // refused.
  switch (form) {
    case objref_form::standard: out.body = read_standard(r); break;
    case objref_form::custom: out.body = read_custom(r); break;
    case objref_form::handler:
      fail("a handler reference, which the platform does not read (no class handlers are loaded)");
    case objref_form::extended:
      fail("an extended reference, which the platform does not read (it writes no envoy data)");
    default: fail("flags " + hex(form) + " name no form of reference");
  }
  return {std::move(out), r.at()};
}

std::vector<uint8_t> encode_object_reference(const object_reference& reference) {
  byte_writer w;
  w.u32(objref_signature);
  auto* standard = std::get_if<standard_reference>(&reference.body);
  w.u32(standard ? objref_form::standard : objref_form::custom);
  w.raw(&reference.iid, sizeof reference.iid);
  if (standard) {
    w.u32(standard->flags);
    w.u32(standard->public_refs);
    w.u64(standard->exporter_id);
    w.u64(standard->object_id);
    w.raw(&standard->ipid, sizeof standard->ipid);
    write_string_array(w, standard->resolver);
  } else {
    // The variant has just two alternatives, so this get cannot throw once get_if has returned
    // null.
    const auto& custom = std::get<custom_reference>(reference.body);
    if (custom.data.size() > std::numeric_limits<uint32_t>::max())
      throw Failure(E_INVALIDARG, "object reference: custom data past 4 GiB");
    w.raw(&custom.unmarshaler, sizeof custom.unmarshaler);
    // The extension size, which read_custom reads and ignores.
    w.u32(0);
    w.u32(static_cast<uint32_t>(custom.data.size()));
    w.raw(custom.data);
  }
  return std::move(w).bytes();
}

}  // namespace innkeep::com
