#pragma once
// The display text of an HRESULT: what the desk's status line, the message boxes and the
// console clients show for a status, and the message of a COM error.
#include <string>
#include <string_view>

#include "types.h"

namespace innkeep {

// The system message text of the code in the neutral/default language without its closing
// line break; for a code the system has no text for, "IDispatch error #n" (0x80040201 to
// 0x8004FFFF, n counted from 0x80040200) or "Unknown error 0xHEX".
PLATFORM_API std::string error_text(HRESULT code);
PLATFORM_API std::u16string error_text_w(HRESULT code);

// The same rule applied to a system text already looked up (empty: the system has none).
PLATFORM_API std::string error_text_from(HRESULT code, std::string_view system_text);

}  // namespace innkeep
