/*
 * Answers interface queries and shows each delivered reservation as a notice, whose status goes
 * back to the caller unchanged.
 */
#include "reservationbilling.h"

#include <frame/summary_notice.h>

const frame::InterfaceEntry* CReservationBilling::interfaces() {
  // All three identifiers yield the same base pointer, IUnknown included.
  static const frame::InterfaceEntry map[] = {
      frame::entry<CReservationBilling, IReservationSystem>(IID_IUnknown),
      frame::entry<CReservationBilling, IReservationSystem>(IID_IReservationSystem),
      frame::entry<CReservationBilling, IReservationSystem>(IID_IDispatch),
      frame::end_of_interfaces(),
  };
  return map;
}

HRESULT CReservationBilling::Reserve(IReservation* pReservation) { return frame::show_summary_notice(pReservation); }
