#pragma once
// CReservationBilling: the billing subscriber of the reservation event. Each booking delivered
// to it is shown as its summary in a notice; it keeps nothing between calls.
#include <frame/dual_interface.h>
#include <frame/interface_map.h>
#include <frame/object.h>

// IReservationSystem is the event class's, which OSTRUPELLib imports.
#include <Bravinstel.h>
#include <Ostrupel.h>

class CReservationBilling : public frame::ObjectRoot<frame::MultiThreaded>,
                            public frame::DualInterface<IReservationSystem, IID_IReservationSystem, LIBID_OSTRUPELLib> {
 public:
  static const char* class_name() { return "CReservationBilling"; }
  static const frame::InterfaceEntry* interfaces();

  // IReservationSystem: the summary's read decides the result; only a summary read is shown.
  HRESULT STDMETHODCALLTYPE Reserve(IReservation* pReservation) override;
};
