#pragma once
// The notices components show: a modal message box with no owner window and style 0 (one OK
// button, no icon), its texts converted from UTF-16 to the ANSI code page, its caption the
// module's string 100, which holds the module's name.
#include <innkeep/types.h>

#include <optional>
#include <string>

namespace frame {

// String 100 of this module, read as ANSI text through a 512-character buffer and widened with
// the ANSI code page; nothing when the module has no such string.
std::optional<std::u16string> notice_caption();

// Shows `text` under `caption` and returns once it is dismissed, with MessageBoxA's result. A null
// text or caption is passed as null: the box then shows no text, or the system's default caption.
int show_notice(const OLECHAR* text, const OLECHAR* caption);

}  // namespace frame
