#pragma once
// The notice the reservation components show for a booking: the record's summary under the
// module's caption, shown only when the summary reads.
#include <frame/notice.h>

#include <innkeep/bstr.h>

namespace frame {

// Reads `record`'s Summary and, when the read succeeds, shows it in a notice and returns once the
// notice is dismissed; the read's HRESULT is returned either way. E_POINTER for a null record,
// which has no summary to show.
template <class Record>
HRESULT show_summary_notice(Record* record) {
  if (record == nullptr) return E_POINTER;
  std::optional<std::u16string> caption = notice_caption();
  BSTR summary = nullptr;
  HRESULT hr = record->get_Summary(&summary);
  if (SUCCEEDED(hr)) show_notice(summary, caption ? caption->c_str() : nullptr);
  SysFreeString(summary);
  return hr;
}

}  // namespace frame
