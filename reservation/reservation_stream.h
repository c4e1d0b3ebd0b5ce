#pragma once
// The Reservation stream: a 32-bit version (0x300 as written) and one property record per entry
// of the property map. A record is a 16-bit automation type tag and its payload; every record
// written is text: a 32-bit byte count (characters * 2 + 2, 0 for none) and the UTF-16LE
// characters with their NUL.
#include <innkeep/types.h>

#include <array>

namespace reservation_stream {

constexpr DWORD kVersion = 0x00000300;

struct PropertyEntry {
  const OLECHAR* name;
  DISPID dispid;
};

constexpr std::array<PropertyEntry, 6> kPropertyMap = {{
    {u"HotelName", 1},
    {u"City", 2},
    {u"StateProvince", 3},
    {u"Country", 4},
    {u"ArrivalDate", 5},
    {u"DepartureDate", 6},
}};

// The payload size of a fixed-size tag, 0 for a text record; the object tags are refused.
constexpr size_t fixed_payload_size(VARTYPE tag) {
  switch (tag) {
    case 16:
    case 17: return 1;  // VT_I1, VT_UI1
    case 2:
    case 11:
    case 18: return 2;  // VT_I2, VT_BOOL, VT_UI2
    case 3:
    case 4:
    case 10:
    case 19:
    case 22:
    case 23: return 4;  // VT_I4 ... VT_UINT
    case 5:
    case 6:
    case 7: return 8;  // VT_R8, VT_CY, VT_DATE
    default: return 0;
  }
}

constexpr bool is_object_tag(VARTYPE tag) { return tag == 9 || tag == 13; }  // VT_DISPATCH, VT_UNKNOWN

}  // namespace reservation_stream
