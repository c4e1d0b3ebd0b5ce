/*
 * Lists the interface IDs the object answers to and passes Confirm on to the summary notice,
 * returning its HRESULT unchanged.
 */
#include "reservationtransfer.h"

#include <frame/summary_notice.h>

const frame::InterfaceEntry* CReservationTransfer::interfaces() {
  // Static, so the pointer handed out stays valid after the call.
  static const frame::InterfaceEntry map[] = {
      frame::entry<CReservationTransfer, IReservationTransfer>(IID_IUnknown),
      frame::entry<CReservationTransfer, IReservationTransfer>(IID_IReservationTransfer),
      frame::entry<CReservationTransfer, IReservationTransfer>(IID_IDispatch),
      frame::end_of_interfaces(),
  };
  return map;
}

HRESULT CReservationTransfer::Confirm(IReservation* pReservation) { return frame::show_summary_notice(pReservation); }
