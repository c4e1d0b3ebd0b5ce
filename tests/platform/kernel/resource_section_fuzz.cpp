// The resource section decoder on arbitrary bytes: a decoded directory's entries must lie inside
// the bytes, lookups on it must work, and each entry of a standard type reads as that type:
// string table blocks string by string, version records with the system's queries, dialogs.
#include <cstdlib>

#include <innkeep/dialog_template.h>
#include <innkeep/resource.h>

#include <innkeep/internal/resource_directory.h>
#include "version_queries.h"

namespace {

bool inside(std::span<const BYTE> part, const void* at, size_t size) {
  auto* p = static_cast<const BYTE*>(at);
  const BYTE* end = part.data() + part.size();
  return p >= part.data() && p <= end && size <= static_cast<size_t>(end - p);
}

void read_entry(const innkeep::resource_entry& e) {
  if (!e.type->is_number) return;
  switch (e.type->number) {
    case 6:  // RT_STRING
      try {
        for (unsigned i = 0; i < 16; ++i) {
          std::u16string_view text = innkeep::table_string(e.data, i);
          if (!inside(e.data, text.data(), text.size() * 2)) std::abort();
        }
      } catch (const innkeep::resource_format_error&) {
      }
      break;
    case 16:  // RT_VERSION
      query_version_record(e.data);
      break;
    case 5:  // RT_DIALOG
      try {
        innkeep::decode_dialog_template(e.data.data(), e.data.size());
      } catch (const innkeep::dialog_template_error&) {
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto directory = innkeep::resource_directory::decode({data, size});
    for (const auto& e : directory.entries()) {
      if (!inside({data, size}, e.data.data(), e.data.size())) std::abort();
      if (directory.find(*e.type, *e.name, e.language) == nullptr) std::abort();
      read_entry(e);
    }
  } catch (const innkeep::resource_format_error&) {
  }
  return 0;
}
