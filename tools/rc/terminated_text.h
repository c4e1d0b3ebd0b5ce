#pragma once
// Texts in the standard binary records: UTF-16 code units and a NUL.
#include <innkeep/byte_writer.h>

#include <string_view>

namespace innkeep::rc {

inline void terminated_text(byte_writer& w, std::u16string_view text) {
  w.utf16(text);
  w.u16(0);
}

}  // namespace innkeep::rc
