/*
 * Flattens a tree of version nodes into one byte block. encode writes a node's header, key and
 * value, then recurses into its children on the same writer, and goes back to fill in the node's
 * length once they are written. encode_version_record hangs the caller's blocks under a root that
 * carries the fixed record.
 */
#include "version_record.h"

#include <stdexcept>

#include "terminated_text.h"

namespace innkeep::rc {
namespace {

constexpr DWORD kSignature = 0xFEEF04BD;
constexpr DWORD kStructVersion = 0x00010000;

void encode(byte_writer& w, const version_node& node) {
  size_t start = w.size();
  w.u16(0);  // wLength, set below
  // Text is counted in code units with its NUL, so u"1.0" gives 4 although it takes 8 bytes.
  size_t value_length = node.kind == version_node::text_value     ? node.text.size() + 1
                        : node.kind == version_node::binary_value ? node.binary.size()
                                                                  : 0;
  if (value_length > 0xFFFF) throw std::length_error("version record value is too long");
  w.u16(static_cast<WORD>(value_length));
  w.u16(node.kind == version_node::binary_value ? 0 : 1);
  terminated_text(w, node.key);
  w.align(4);
  if (node.kind == version_node::text_value) terminated_text(w, node.text);
  if (node.kind == version_node::binary_value) w.raw(node.binary.data(), node.binary.size());
  for (const auto& child : node.children) {
    // Padding goes before a child, not after it, so a child's own length leaves out the padding
    // that follows it, while the parent's length includes it.
    w.align(4);
    encode(w, child);
  }
  size_t length = w.size() - start;
  if (length > 0xFFFF)
    throw std::length_error("version record block \"" + std::string(node.key.begin(), node.key.end()) +
                            "\" exceeds 64 KiB");
  w.u16_at(start, static_cast<WORD>(length));
}

}  // namespace

std::vector<BYTE> encode_version_record(const fixed_version_info& f, const std::vector<version_node>& blocks) {
  version_node root;
  root.key = u"VS_VERSION_INFO";
  root.kind = version_node::binary_value;
  byte_writer fixed;
  for (DWORD v : {kSignature, kStructVersion, f.file_version_ms, f.file_version_ls, f.product_version_ms,
                  f.product_version_ls, f.flags_mask, f.flags, f.os, f.type, f.subtype, DWORD{0}, DWORD{0}})
    fixed.u32(v);
  root.binary = std::move(fixed).bytes();
  root.children = blocks;
  byte_writer w;
  encode(w, root);
  return std::move(w).bytes();
}

}  // namespace innkeep::rc
