#pragma once
// What the Reservation tests share with the tests that reach a Reservation another way (through a
// marshaler, say): a BSTR that frees itself, the record's six text properties, and texts to put
// in them.
#include <innkeep/bstr.h>

#include <string>

#include <Quorvath.h>

namespace reservation_test {

class Text {
 public:
  Text() = default;
  explicit Text(std::u16string_view text) : bstr_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Text() { SysFreeString(bstr_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR* out() {
    SysFreeString(bstr_);
    bstr_ = nullptr;
    return &bstr_;
  }
  BSTR get() const { return bstr_; }
  std::u16string str() const { return bstr_ ? std::u16string(bstr_, SysStringLen(bstr_)) : std::u16string(); }

 private:
  BSTR bstr_ = nullptr;
};

using Getter = HRESULT (STDMETHODCALLTYPE IReservation::*)(BSTR*);
using Putter = HRESULT (STDMETHODCALLTYPE IReservation::*)(BSTR);

struct Property {
  const char* name;
  Getter get;
  Putter put;
};

inline constexpr Property kProperties[] = {
    {"HotelName", &IReservation::get_HotelName, &IReservation::put_HotelName},
    {"City", &IReservation::get_City, &IReservation::put_City},
    {"StateProvince", &IReservation::get_StateProvince, &IReservation::put_StateProvince},
    {"Country", &IReservation::get_Country, &IReservation::put_Country},
    {"ArrivalDate", &IReservation::get_ArrivalDate, &IReservation::put_ArrivalDate},
    {"DepartureDate", &IReservation::get_DepartureDate, &IReservation::put_DepartureDate},
};

// Texts a property must keep as they are, however it is reached.
inline const std::u16string kSampleTexts[] = {
    u"Grand Hôtel de l'Europe",            // non-ASCII
    u"Zürich \u00DF \U0001F6CF",           // a surrogate pair
    std::u16string(u"before\0after", 12),  // an embedded NUL, kept where the property keeps it
    u"",                                   // empty
    std::u16string(3000, u'x'),            // long
    std::u16string(40000, u'\u00E9'),      // more than one packet holds
};

}  // namespace reservation_test
