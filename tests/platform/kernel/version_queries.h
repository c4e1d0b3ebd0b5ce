#pragma once
// The version-record queries the system makes, for the fuzz targets that meet version records.
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include <innkeep/codepage.h>
#include <innkeep/version.h>

// Asks `record` for the fixed information, the translations and string entries (as regsvr and
// the version calls name them, in other cases and with extra separators too), and reads each
// value found as VerQueryValueA does: texts up to their NUL, as UTF-8. Aborts when a value
// lies outside the record.
inline void query_version_record(std::span<const BYTE> record) {
  for (const char* path :
       {"\\", "", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904B0\\CompanyName",
        "\\StringFileInfo\\040904B0\\OLESelfRegister", "\\\\stringfileinfo\\040904b0\\\\fileversion\\"}) {
    auto value = innkeep::find_version_value(record, path);
    if (!value) continue;
    if (value->offset > record.size() || value->size > record.size() - value->offset) std::abort();
    if (!value->is_text) continue;
    std::u16string text;
    for (size_t i = 0; i + 2 <= value->size; i += 2) {
      char16_t c;
      std::memcpy(&c, record.data() + value->offset + i, 2);
      if (c == 0) break;
      text.push_back(c);
    }
    innkeep::to_utf8(text);
  }
}
