/*
 * Keeps a booking in six BSTR fields behind a COM interface. The property getters and setters
 * share two helpers that copy the text, so the caller and the object never hold the same BSTR. The
 * summary is built from the fields directly, while saving and loading reach the properties through
 * the object's own IDispatch, by the dispids of the stream's property map.
 */
#pragma once
// CReservation: the booking record. Six text properties stored as the caller gave them (up to a
// first NUL), a computed summary, and its persisted form, the Reservation stream.
#include <frame/dual_interface.h>
#include <frame/interface_map.h>
#include <frame/object.h>

#include <innkeep/persist.h>

#include <Quorvath.h>

// IUnknown is inherited along both the IReservation and the IPersistStreamInit side. The interface
// map answers IID_IUnknown with the IReservation side, which keeps the object's identity a single
// pointer.
class CReservation : public frame::ObjectRoot<frame::SingleThreaded>,
                     public frame::DualInterface<IReservation, IID_IReservation, LIBID_QUORVATHLib>,
                     public IPersistStreamInit {
 public:
  CReservation() = default;
  ~CReservation();
  // A copy would free the same six BSTRs a second time.
  CReservation(const CReservation&) = delete;
  CReservation& operator=(const CReservation&) = delete;

  static const char* class_name() { return "CReservation"; }
  static const frame::InterfaceEntry* interfaces();

  // IReservation
  HRESULT STDMETHODCALLTYPE get_HotelName(BSTR* pHotelName) override { return read(hotel_name_, pHotelName); }
  HRESULT STDMETHODCALLTYPE put_HotelName(BSTR value) override { return write(hotel_name_, value); }
  HRESULT STDMETHODCALLTYPE get_City(BSTR* pCity) override { return read(city_, pCity); }
  HRESULT STDMETHODCALLTYPE put_City(BSTR value) override { return write(city_, value); }
  HRESULT STDMETHODCALLTYPE get_StateProvince(BSTR* pStateProvince) override {
    return read(state_province_, pStateProvince);
  }
  HRESULT STDMETHODCALLTYPE put_StateProvince(BSTR value) override { return write(state_province_, value); }
  HRESULT STDMETHODCALLTYPE get_Country(BSTR* pCountry) override { return read(country_, pCountry); }
  HRESULT STDMETHODCALLTYPE put_Country(BSTR value) override { return write(country_, value); }
  HRESULT STDMETHODCALLTYPE get_ArrivalDate(BSTR* pArrivalDate) override { return read(arrival_date_, pArrivalDate); }
  HRESULT STDMETHODCALLTYPE put_ArrivalDate(BSTR value) override { return write(arrival_date_, value); }
  HRESULT STDMETHODCALLTYPE get_DepartureDate(BSTR* pDepartureDate) override {
    return read(departure_date_, pDepartureDate);
  }
  HRESULT STDMETHODCALLTYPE put_DepartureDate(BSTR value) override { return write(departure_date_, value); }
  HRESULT STDMETHODCALLTYPE get_Summary(BSTR* pSummary) override;

  // IPersistStreamInit, which also answers for IPersistStream
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE IsDirty() override;
  // Each property is put as soon as its record is read, so a stream that fails midway leaves the
  // earlier properties replaced.
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) override;
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
  HRESULT STDMETHODCALLTYPE InitNew() override;

 private:
  // A null `result` is accepted with S_OK, unlike in get_Summary, which answers E_POINTER.
  static HRESULT read(BSTR stored, BSTR* result);
  // Frees the old text before copying `value`, so `value` must not be the stored BSTR itself.
  static HRESULT write(BSTR& stored, BSTR value);

  // Null until first put.
  BSTR hotel_name_ = nullptr;
  BSTR city_ = nullptr;
  BSTR state_province_ = nullptr;
  BSTR country_ = nullptr;
  BSTR arrival_date_ = nullptr;
  BSTR departure_date_ = nullptr;
  VARIANT_BOOL needs_save_ = VARIANT_FALSE;
};
