#pragma once
// The display text of an HRESULT: what the desk's status line, the message boxes and the
// console clients show for a status.
#include <innkeep/types.h>

#include <string>
#include <string_view>

namespace frame {

// The system message text of the code in the neutral/default language without its closing
// line break; for a code the system has no text for, "IDispatch error #n" (0x80040201 to
// 0x8004FFFF, n counted from 0x80040200) or "Unknown error 0xHEX".
std::string error_text(HRESULT code);
std::u16string error_text_w(HRESULT code);

// The same rule applied to a system text already looked up (empty: the system has none).
std::string error_text_from(HRESULT code, std::string_view system_text);

}  // namespace frame
