/*
 * Finds the text of a status code by binary search in the sorted message table.
 */
#include "message_table.h"

#include <innkeep/hresult.h>

#include <algorithm>

namespace innkeep {
namespace {

const char* find(DWORD code) {
  const SystemMessage* end = system_messages + system_message_count;
  const SystemMessage* row =
      std::lower_bound(system_messages, end, code, [](const SystemMessage& m, DWORD c) { return m.code < c; });
  // lower_bound yields the first row not below the code, so equality still needs checking.
  return row != end && row->code == code ? row->text : nullptr;
}

}  // namespace

const char* system_message(DWORD code) {
  if (const char* text = find(code)) return text;
  // For example, 5 is retried as 0x80070005.
  if (code != 0 && code <= 0xFFFF) return find(static_cast<DWORD>(HRESULT_FROM_WIN32(code)));
  return nullptr;
}

}  // namespace innkeep
