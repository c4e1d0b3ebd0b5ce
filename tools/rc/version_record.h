#pragma once
// VERSIONINFO as the standard VS_VERSION_INFO tree: nodes of wLength, wValueLength, wType and a
// UTF-16 key, each value and child starting on a 32-bit boundary, the root's value being the
// VS_FIXEDFILEINFO record.
#include <string>
#include <vector>

#include <innkeep/types.h>

namespace innkeep::rc {

struct version_node {
  std::u16string key;
  // A BLOCK has no value of its own; a VALUE holds text (wType 1, wValueLength in characters
  // with the NUL) or binary data (wType 0, wValueLength in bytes).
  enum kind_t { block, text_value, binary_value } kind = block;
  std::u16string text;  // without its NUL
  std::vector<BYTE> binary;
  std::vector<version_node> children;
};

struct fixed_version_info {
  DWORD file_version_ms = 0, file_version_ls = 0;
  DWORD product_version_ms = 0, product_version_ls = 0;
  DWORD flags_mask = 0, flags = 0, os = 0, type = 0, subtype = 0;
};

// The VS_VERSION_INFO resource: the fixed record and `blocks` (StringFileInfo, VarFileInfo).
std::vector<BYTE> encode_version_record(const fixed_version_info& fixed, const std::vector<version_node>& blocks);

}  // namespace innkeep::rc
