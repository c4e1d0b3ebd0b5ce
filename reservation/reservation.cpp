#include "reservation.h"

#include <innkeep/bstr.h>

#include <iterator>

namespace {

// Appends `piece` by allocating the combined text; when memory runs out the text stays as it
// was and the summary goes on without the piece.
void append(BSTR& text, const OLECHAR* piece, UINT piece_length) {
  UINT length = SysStringLen(text);
  BSTR combined = SysAllocStringLen(nullptr, length + piece_length);
  if (combined == nullptr) return;
  if (text != nullptr) std::copy(text, text + length, combined);
  if (piece != nullptr) std::copy(piece, piece + piece_length, combined + length);
  SysFreeString(text);
  text = combined;
}

void append(BSTR& text, std::u16string_view piece) { append(text, piece.data(), static_cast<UINT>(piece.size())); }

}  // namespace

CReservation::~CReservation() {
  for (BSTR field : {hotel_name_, city_, state_province_, country_, arrival_date_, departure_date_})
    SysFreeString(field);
}

const frame::InterfaceEntry* CReservation::interfaces() {
  static const frame::InterfaceEntry map[] = {
      frame::entry<CReservation, IReservation>(IID_IUnknown),
      frame::entry<CReservation, IReservation>(IID_IReservation),
      frame::entry<CReservation, IPersistStreamInit>(IID_IPersistStreamInit),
      frame::entry<CReservation, IPersistStreamInit>(IID_IPersistStream),
      frame::entry<CReservation, IReservation>(IID_IDispatch),
      frame::end_of_interfaces(),
  };
  return map;
}

HRESULT CReservation::read(BSTR stored, BSTR* result) {
  if (result == nullptr) return S_OK;
  // A null store reads as a new empty text, never as null.
  *result = stored != nullptr ? SysAllocStringLen(stored, SysStringLen(stored)) : SysAllocString(u"");
  return S_OK;
}

HRESULT CReservation::write(BSTR& stored, BSTR value) {
  SysFreeString(stored);
  // Up to the first NUL: the incoming length prefix is not used.
  stored = SysAllocString(value);
  return S_OK;
}

HRESULT CReservation::get_Summary(BSTR* pSummary) {
  if (pSummary == nullptr) return E_POINTER;
  struct Line {
    std::u16string_view label;
    BSTR value;
  };
  const Line lines[] = {
      {u"\n  Hotel Name:     ", hotel_name_},     {u"\n  City:           ", city_},
      {u"\n  StateProvince:  ", state_province_}, {u"\n  Country:        ", country_},
      {u"\n  ArrivalDate:    ", arrival_date_},   {u"\n  DepartureDate:  ", departure_date_},
  };
  BSTR text = nullptr;
  append(text, u"Reservation Summary Details:");
  for (const Line& line : lines) {
    append(text, line.label);
    if (line.value != nullptr) append(text, line.value, SysStringLen(line.value));
  }
  *pSummary = text;
  return S_OK;
}
