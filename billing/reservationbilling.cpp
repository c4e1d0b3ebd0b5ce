#include "reservationbilling.h"

#include <frame/notice.h>

#include <innkeep/bstr.h>

const frame::InterfaceEntry* CReservationBilling::interfaces() {
  static const frame::InterfaceEntry map[] = {
      frame::entry<CReservationBilling, IReservationSystem>(IID_IUnknown),
      frame::entry<CReservationBilling, IReservationSystem>(IID_IReservationSystem),
      frame::entry<CReservationBilling, IReservationSystem>(IID_IDispatch),
      frame::end_of_interfaces(),
  };
  return map;
}

HRESULT CReservationBilling::Reserve(IReservation* pReservation) {
  // A booking with no record has no summary to show.
  if (pReservation == nullptr) return E_POINTER;
  std::optional<std::u16string> caption = frame::notice_caption();
  BSTR summary = nullptr;
  HRESULT hr = pReservation->get_Summary(&summary);
  if (SUCCEEDED(hr)) frame::show_notice(summary, caption ? caption->c_str() : nullptr);
  SysFreeString(summary);
  return hr;
}
