#pragma once
// Little-endian output for the standard binary forms (the host is little-endian, as they are).
#include <cstring>
#include <string>
#include <vector>

#include <innkeep/types.h>

namespace innkeep::rc {

struct binary_writer {
  std::vector<BYTE> bytes;

  void u8(BYTE v) { bytes.push_back(v); }
  void u16(WORD v) { raw(&v, 2); }
  void u32(DWORD v) { raw(&v, 4); }
  void raw(const void* p, size_t n) {
    auto* b = static_cast<const BYTE*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  // UTF-16 text and its NUL.
  void text(const std::u16string& s) {
    raw(s.data(), s.size() * 2);
    u16(0);
  }
  void align4() { bytes.resize((bytes.size() + 3) / 4 * 4, 0); }
  void set16(size_t at, WORD v) { std::memcpy(bytes.data() + at, &v, 2); }
  size_t size() const { return bytes.size(); }
};

}  // namespace innkeep::rc
