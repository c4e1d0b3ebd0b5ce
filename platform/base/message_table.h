#pragma once
// The system message table: one text per status code, generated from message_table.tsv.
#include <innkeep/types.h>

namespace innkeep {

struct SystemMessage {
  DWORD code;
  const char* text;  // UTF-8, with its CR LF when the message has one
};

// Ascending by code.
extern const SystemMessage system_messages[];
extern const size_t system_message_count;

// The text of a code, looked up as the full 32-bit value; a Win32 error code without a row of
// its own answers with its FACILITY_WIN32 HRESULT's row. nullptr when the system has no text.
const char* system_message(DWORD code);

}  // namespace innkeep
