#pragma once
// Value types by name, and the /d DATA of `reg add` turned into the bytes RegSetValueExA takes.
#include <innkeep/registry.h>

#include <optional>
#include <string>
#include <string_view>

namespace reg {

// "REG_SZ", ...; for a type without a name, "REG_TYPE_<number>".
std::string type_name(DWORD type);
// One of REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY, REG_NONE (any case).
std::optional<DWORD> type_from_name(std::string_view name);

// The data as the A form stores it. REG_SZ and REG_EXPAND_SZ take the text as it is;
// REG_MULTI_SZ splits it at `separator` (by default the two characters \0); REG_DWORD takes a
// decimal or 0x-prefixed hexadecimal number below 2^32; REG_BINARY and REG_NONE take pairs of
// hexadecimal digits, optionally after "hex:". Throws std::invalid_argument saying what is wrong.
std::string parse_value_data(DWORD type, std::string_view text, std::string_view separator = "\\0");

}  // namespace reg
