#pragma once
// CReservationTransfer: the far end of the reservation transfer. The queued-components player
// replays each recorded Confirm on a new object, which shows the booking's summary in a notice;
// it keeps nothing between calls.
#include <frame/dual_interface.h>
#include <frame/interface_map.h>
#include <frame/object.h>

#include <Kelvadine.h>

class CReservationTransfer
    : public frame::ObjectRoot<frame::MultiThreaded>,
      public frame::DualInterface<IReservationTransfer, IID_IReservationTransfer, LIBID_KELVADINELib> {
 public:
  static const char* class_name() { return "CReservationTransfer"; }
  static const frame::InterfaceEntry* interfaces();

  // IReservationTransfer: a summary that reads is shown; a read that fails shows nothing and
  // its HRESULT is returned, so that the player retries the confirmation instead of losing it.
  HRESULT STDMETHODCALLTYPE Confirm(IReservation* pReservation) override;
};
