/*
 * Checks the VARIANT wire form three ways: exact bytes against literals, values that must survive
 * a write and a read, and damaged, cut or too deeply nested input that must be refused. `written`
 * turns a VARIANT into bytes and `read` turns bytes into a `held`; both take a count of bytes that
 * come first, so a test can move the value off its alignment. A value and its bytes must go
 * through the same object table, because an interface pointer travels as an index into it. A
 * refused read is expected to leave VT_EMPTY behind, and `held` then frees the value on every way
 * out of a test.
 */
#include <innkeep/internal/variant_wire.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <innkeep/com_ptr.h>

#include "../com/wire_test_bytes.h"
#include "object_table.h"

namespace {

using namespace innkeep::rpc;
using wire_test::decode_error;
using wire_test::hex;
using wire_test::join;

// The length comes from the view, so a NUL inside it is kept. A bare literal converts to a view
// that stops at its first NUL; a caller that needs one inside passes a sized string.
BSTR text(std::u16string_view value) { return SysAllocStringLen(value.data(), static_cast<UINT>(value.size())); }

// A VARIANT the test owns whatever made it: freed as read_variant_wire's are, or cleared.
struct held {
  VARIANT value;
  // Chooses the way of freeing. VariantClear does not free what a VT_BYREF value points at, while
  // a value that was read owns that storage, so it has to go to free_variant_wire.
  bool read = false;
  held() { VariantInit(&value); }
  // A copy would free the same string or release the same object a second time.
  held(const held&) = delete;
  ~held() {
    if (read) {
      free_variant_wire(value);
    } else {
      VariantClear(&value);
    }
  }
};

// Writes `before` filler bytes first, so the VARIANT starts at that offset and its padding is
// counted from the start of the buffer. `read` must be given the same count to find it.
std::vector<uint8_t> written(const VARIANT& value, interface_wire& objects, size_t before = 0) {
  innkeep::byte_writer w;
  w.raw(std::vector<uint8_t>(before, 0xCC));
  ndr_referent_ids ids;
  write_variant_wire(w, value, ids, objects);
  return std::move(w).bytes();
}

void read(const std::vector<uint8_t>& bytes, held& out, interface_wire& objects, size_t before = 0,
          size_t* end = nullptr) {
  ndr_reader r(bytes);
  r.bytes(before, "before");
  // Set before the read, so that a value whose read throws is also released by free_variant_wire.
  // `end` is written only when the read succeeds.
  out.read = true;
  read_variant_wire(r, out.value, objects);
  if (end) *end = r.at();
}

TEST(VariantWire, AVariantIsAUniquePointerToASizedStructureAndAUnionOnItsType) {
  wire_test::object_table objects;
  VARIANT number;
  number.vt = VT_I4;
  number.lVal = 42;
  // One filler byte is followed by three of padding, which puts the referent id at 4 and the body
  // at 8. The body is 16 bytes of header, 4 of union type and 4 of LONG: 24 bytes, or 3 units of
  // 8.
  EXPECT_EQ(written(number, objects, 1),
            join({hex("cc000000 00000200"), hex("03000000 00000000 0300 0000 0000 0000"), hex("03000000 2a000000")}))
      << "aligned to 4, a referent id, then at 8: 3 units, reserved, vt, reserved, the union's type and arm";
  VARIANT real;
  real.vt = VT_R8;
  real.dblVal = 1.0;
  // The union's type ends 20 bytes into the body, so 4 bytes of padding bring the double to 24.
  // The body is then 32 bytes, or 4 units.
  EXPECT_EQ(written(real, objects), join({hex("00000200 00000000"), hex("04000000 00000000 0500 0000 0000 0000"),
                                          hex("05000000 00000000 000000000000f03f")}))
      << "an 8-byte arm aligned to 8 from the body's start";
  held name;
  name.value.vt = VT_BSTR;
  name.value.bstrVal = text(u"Hé");
  // After the union's type come the second referent id, a count of 2 units, a length of 4 bytes,
  // the 2 units again and the text. That makes 16 + 4 + 4 + 12 + 4 = 40 bytes, or 5 units.
  EXPECT_EQ(written(name.value, objects), join({hex("00000200 00000000"), hex("05000000 00000000 0800 0000 0000 0000"),
                                                hex("08000000 04000200 02000000 04000000 02000000 4800 e900")}))
      << "a BSTR arm is its pointer, its structure following at once and counted in the size";
}

// One case a type: how to make the value, and what must come back equal.
struct round_trip_case {
  const char* name;
  std::function<void(VARIANT&, IDispatch* object)> make;
};

// Returns the pointer without a reference for the caller. A case that stores it in an owning
// VARIANT must AddRef it, since clearing that VARIANT releases it.
IDispatch* the_object() {
  static auto* object = new wire_test::blank_object;  // outlives every table that holds it
  return object;
}

// The values sit where a wrong width, sign or length would show: smallest and largest integers, a
// string with a NUL inside (13 units, given as a sized string), one of 3 bytes that is no whole
// number of units, and null pointers, which must not come back as empty strings or objects.
const round_trip_case round_trips[] = {
    {"empty", [](VARIANT& v, IDispatch*) { v.vt = VT_EMPTY; }},
    {"null", [](VARIANT& v, IDispatch*) { v.vt = VT_NULL; }},
    {"i2", [](VARIANT& v, IDispatch*) { v.vt = VT_I2, v.iVal = -12345; }},
    {"i4", [](VARIANT& v, IDispatch*) { v.vt = VT_I4, v.lVal = -2000000000; }},
    {"r4", [](VARIANT& v, IDispatch*) { v.vt = VT_R4, v.fltVal = -1.5e-3f; }},
    {"r8", [](VARIANT& v, IDispatch*) { v.vt = VT_R8, v.dblVal = 6.02214076e23; }},
    {"cy", [](VARIANT& v, IDispatch*) { v.vt = VT_CY, v.cyVal.int64 = -922337203685477LL; }},
    {"date", [](VARIANT& v, IDispatch*) { v.vt = VT_DATE, v.date = 46016.75; }},
    {"bstr", [](VARIANT& v, IDispatch*) { v.vt = VT_BSTR, v.bstrVal = text(std::u16string(u"Zürich\0Genève", 13)); }},
    {"null bstr", [](VARIANT& v, IDispatch*) { v.vt = VT_BSTR, v.bstrVal = nullptr; }},
    {"odd bstr", [](VARIANT& v, IDispatch*) { v.vt = VT_BSTR, v.bstrVal = SysAllocStringByteLen("abc", 3); }},
    {"bool", [](VARIANT& v, IDispatch*) { v.vt = VT_BOOL, v.boolVal = VARIANT_TRUE; }},
    {"error", [](VARIANT& v, IDispatch*) { v.vt = VT_ERROR, v.scode = DISP_E_PARAMNOTFOUND; }},
    {"decimal",
     [](VARIANT& v, IDispatch*) {
       // A DECIMAL overlays the whole VARIANT and its first field shares storage with `vt`, so the
       // type has to be set after the value or the assignment would wipe it.
       v.decVal = DECIMAL{0, 4, 0x80, 0x12345678, 0x9ABCDEF012345678ULL};
       v.vt = VT_DECIMAL;
     }},
    {"i1", [](VARIANT& v, IDispatch*) { v.vt = VT_I1, v.cVal = -128; }},
    {"ui1", [](VARIANT& v, IDispatch*) { v.vt = VT_UI1, v.bVal = 255; }},
    {"ui2", [](VARIANT& v, IDispatch*) { v.vt = VT_UI2, v.uiVal = 65535; }},
    {"ui4", [](VARIANT& v, IDispatch*) { v.vt = VT_UI4, v.ulVal = 4000000000U; }},
    {"i8", [](VARIANT& v, IDispatch*) { v.vt = VT_I8, v.llVal = INT64_MIN; }},
    {"ui8", [](VARIANT& v, IDispatch*) { v.vt = VT_UI8, v.ullVal = UINT64_MAX; }},
    {"int", [](VARIANT& v, IDispatch*) { v.vt = VT_INT, v.intVal = -7; }},
    {"uint", [](VARIANT& v, IDispatch*) { v.vt = VT_UINT, v.uintVal = 7; }},
    {"dispatch", [](VARIANT& v, IDispatch* o) { v.vt = VT_DISPATCH, v.pdispVal = o, o->AddRef(); }},
    {"unknown", [](VARIANT& v, IDispatch* o) { v.vt = VT_UNKNOWN, v.punkVal = o, o->AddRef(); }},
    {"null unknown", [](VARIANT& v, IDispatch*) { v.vt = VT_UNKNOWN, v.punkVal = nullptr; }},
};

size_t value_size(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    // Covers the 4-byte types: VT_I4, VT_UI4, VT_INT, VT_UINT, VT_R4 and VT_ERROR. Decimals,
    // strings, objects and nested VARIANTs never get here, as expect_same handles them first. A
    // new type of another width needs its own case.
    default: return 4;
  }
}

// Equal as values: the same type, the same bytes of a plain value, the same text unit for unit,
// the same object; a VT_BYREF one by what it points at.
void expect_same(const VARIANT& a, const VARIANT& b, const std::string& where) {
  // An ASSERT leaves only this function, so the calling test goes on to its next value.
  ASSERT_EQ(a.vt, b.vt) << where;
  auto base = static_cast<VARTYPE>(a.vt & ~VT_BYREF);
  // The union's arms share one address, so that of `llVal` serves for any plain value held
  // directly. A decimal is the exception, as it starts at the VARIANT itself, and its branch does
  // not use these pointers.
  const void* pa = a.vt & VT_BYREF ? a.byref : &a.llVal;
  const void* pb = b.vt & VT_BYREF ? b.byref : &b.llVal;
  if (base == VT_DECIMAL) {
    const DECIMAL& da = a.vt & VT_BYREF ? *a.pdecVal : a.decVal;
    const DECIMAL& db = b.vt & VT_BYREF ? *b.pdecVal : b.decVal;
    // Compared field by field to leave out the reserved word, which holds `vt` in a direct decimal
    // and is unrelated to the number.
    EXPECT_EQ(std::tie(da.scale, da.sign, da.Hi32, da.Lo64), std::tie(db.scale, db.sign, db.Hi32, db.Lo64)) << where;
  } else if (base == VT_BSTR) {
    BSTR sa = *static_cast<const BSTR*>(pa), sb = *static_cast<const BSTR*>(pb);
    // Null and empty strings both have a byte length of 0, so the length check alone would take
    // one for the other.
    ASSERT_EQ(sa == nullptr, sb == nullptr) << where;
    // Counted in bytes, not units: a 3-byte string and a 2-byte one both measure one unit.
    ASSERT_EQ(SysStringByteLen(sa), SysStringByteLen(sb)) << where;
    if (sa) {
      EXPECT_EQ(std::memcmp(sa, sb, SysStringByteLen(sa)), 0) << where;
    }
  } else if (base == VT_UNKNOWN || base == VT_DISPATCH) {
    EXPECT_EQ(*static_cast<IUnknown* const*>(pa), *static_cast<IUnknown* const*>(pb)) << where;
  } else if (base == VT_VARIANT) {
    expect_same(*static_cast<const VARIANT*>(pa), *static_cast<const VARIANT*>(pb), where + " (pointed at)");
  } else {
    // Only the type's own bytes are compared; the rest of the 8-byte union may differ. For
    // VT_EMPTY and VT_NULL the size is 0 and the matching type is enough.
    EXPECT_EQ(std::memcmp(pa, pb, value_size(base)), 0) << where;
  }
}

TEST(VariantWire, EveryTypeComesBackAsItWentAtEveryAlignment) {
  for (const auto& c : round_trips) {
    // Offsets 0 to 7 cover each position relative to an 8-byte boundary.
    for (size_t before = 0; before < 8; ++before) {
      wire_test::object_table objects;
      held sent;
      c.make(sent.value, the_object());
      auto bytes = written(sent.value, objects, before);
      held got;
      size_t end = 0;
      read(bytes, got, objects, before, &end);
      std::string where = std::string(c.name) + " after " + std::to_string(before);
      // The reader must stop exactly where the writer did, or whatever follows a VARIANT in a
      // message would be read from the wrong place.
      EXPECT_EQ(end, bytes.size()) << where;
      if (std::strcmp(c.name, "bstr") == 0 || std::strcmp(c.name, "odd bstr") == 0) {
        EXPECT_NE(got.value.bstrVal, sent.value.bstrVal) << where << ": a copy, not the sender's string";
      }
      expect_same(sent.value, got.value, where);
    }
  }
}

TEST(VariantWire, ByReferenceFormsCarryWhatTheyPointAt) {
  wire_test::object_table objects;
  LONG number = -77;
  double real = 0.25;
  VARIANT_BOOL yes = VARIANT_TRUE;
  DECIMAL decimal{0, 2, 0, 1, 12345};
  BSTR name = text(u"Ôtel\0X");
  IUnknown* object = the_object();
  // Borrows the string that `name` owns. It is never cleared, because the single SysFreeString at
  // the end frees that string.
  VARIANT inner;
  inner.vt = VT_BSTR;
  inner.bstrVal = name;
  struct target_case {
    VARTYPE base;
    void* at;
  } targets[] = {{VT_I4, &number}, {VT_R8, &real},        {VT_BOOL, &yes},     {VT_DECIMAL, &decimal},
                 {VT_BSTR, &name}, {VT_UNKNOWN, &object}, {VT_VARIANT, &inner}};
  for (const auto& t : targets) {
    // Not a `held`: it only points at the locals above and owns nothing.
    VARIANT sent;
    sent.vt = static_cast<VARTYPE>(VT_BYREF | t.base);
    sent.byref = t.at;
    held got;
    read(written(sent, objects), got, objects);
    ASSERT_NE(got.value.byref, t.at) << t.base << ": storage of the reader's own";
    expect_same(sent, got.value, "byref " + std::to_string(t.base));
  }
  SysFreeString(name);
}

TEST(VariantWire, TypesWithoutAWireFormAreRefusedOnBothSides) {
  wire_test::object_table objects;
  for (VARTYPE vt :
       {VARTYPE(VT_VARIANT), VARTYPE(VT_ARRAY | VT_I4), VARTYPE(VT_RECORD), VARTYPE(VT_LPSTR), VARTYPE(0x7F),
        VARTYPE(VT_BYREF | VT_EMPTY), VARTYPE(VT_BYREF | VT_NULL), VARTYPE(VT_BYREF | VT_RECORD)}) {
    VARIANT v;
    v.vt = vt;
    // For the VT_BYREF types this makes the pointer address 1, so the writer has to refuse the
    // type before it follows the pointer.
    v.llVal = 1;
    try {
      written(v, objects);
      ADD_FAILURE() << vt << " written";
    } catch (const innkeep::Failure& e) {
      EXPECT_EQ(e.code(), DISP_E_BADVARTYPE) << vt;
    }
    // The same bytes an I4 has, with this type in both places.
    auto bytes = join({hex("00000200 00000000 03000000 00000000"),
                       {uint8_t(vt), uint8_t(vt >> 8)},
                       hex("000000000000"),
                       {uint8_t(vt), uint8_t(vt >> 8)},
                       hex("0000 01000000")});
    // The type stands low byte first, so VT_ARRAY | VT_I4, 0x2003, is 03 20. With both places
    // agreeing, the refusal is for the type itself and not for a union that mismatches its
    // VARIANT, which has another code.
    held got;
    auto error = decode_error([&] { read(bytes, got, objects); });
    ASSERT_TRUE(error) << vt;
    EXPECT_EQ(error->code(), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(got.value.vt, VT_EMPTY) << vt;
  }
  // The type has a wire form here and only the pointer is missing, hence E_INVALIDARG and not
  // DISP_E_BADVARTYPE.
  VARIANT nowhere;
  nowhere.vt = VT_BYREF | VT_I4;
  nowhere.byref = nullptr;
  try {
    written(nowhere, objects);
    ADD_FAILURE() << "a reference to nothing written";
  } catch (const innkeep::Failure& e) {
    EXPECT_EQ(e.code(), E_INVALIDARG);
  }
}

// Bytes that are no VARIANT, each refused with the code it names and nothing kept (the
// sanitizer's leak check sees what a half-read value would leave).
TEST(VariantWire, DamagedBytesAreRefused) {
  wire_test::object_table objects;
  // Fills index 0, the only valid reference in this table. The last case names index 7, so its
  // error comes from the table and not from the layout.
  objects.marshal(the_object(), IID_IUnknown);
  // Builds the first 28 bytes: pointer and padding (8), size and reserved (8), type and reserved
  // (8), union type (4). The arguments are hex in wire order, low byte first. The size counts
  // units of 8 from offset 8, so an intact VT_I4 has 03000000.
  const auto head = [](const char* size, const char* vt, const char* discriminant) {
    return join(
        {hex("00000200 00000000"), hex(size), hex("00000000"), hex(vt), hex("0000 0000 0000"), hex(discriminant)});
  };
  struct damaged {
    const char* what;
    std::vector<uint8_t> bytes;
    HRESULT code;
  } cases[] = {
      {"a null pointer", hex("00000000"), RPC_X_BAD_STUB_DATA},
      {"a union on another type", join({head("03000000", "0300", "02000000"), hex("01000000")}), RPC_X_BAD_STUB_DATA},
      {"a size too small", join({head("02000000", "0300", "03000000"), hex("01000000")}), RPC_X_BAD_STUB_DATA},
      {"a size too large", join({head("09000000", "0300", "03000000"), hex("01000000")}), RPC_X_BAD_STUB_DATA},
      {"a value cut short", join({head("04000000", "0500", "05000000"), hex("00000000 0000f03f")}),
       RPC_X_BAD_STUB_DATA},
      {"a BSTR longer than its structure",
       join({head("05000000", "0800", "08000000"), hex("04000200 02000000 04000000 03000000 4800 e900")}),
       RPC_X_BAD_STUB_DATA},
      {"a BSTR past the end", join({head("05000000", "0800", "08000000"), hex("04000200 ffffff7f fffffeff ffffff7f")}),
       RPC_X_BAD_STUB_DATA},
      {"a reference to nothing", join({head("03000000", "0340", "03400000"), hex("00000000")}), RPC_X_BAD_STUB_DATA},
      {"an object reference of another size than its structure",
       join({head("05000000", "0d00", "0d000000"), hex("04000200 04000000 05000000 00000000")}), RPC_X_BAD_STUB_DATA},
      {"an object reference past the end",
       join({head("05000000", "0d00", "0d000000"), hex("04000200 00010000 00010000 00000000")}), RPC_X_BAD_STUB_DATA},
      {"an object reference the table lacks",
       join({head("04000000", "0d00", "0d000000"), hex("04000200 04000000 04000000 07000000")}), RPC_E_INVALID_OBJREF},
  };
  for (const auto& c : cases) {
    held got;
    auto error = decode_error([&] { read(c.bytes, got, objects); });
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->code(), c.code) << c.what << ": " << error->what();
    EXPECT_EQ(got.value.vt, VT_EMPTY) << c.what;
  }
}

// A reference to a VARIANT that itself refers to a string makes the reader allocate at several
// levels, so the cuts fall before, between and after those allocations.
TEST(VariantWire, EveryCutOfAValueIsRefusedAndLeavesNothing) {
  wire_test::object_table objects;
  BSTR name = text(u"Grand Hôtel");
  VARIANT inner;
  inner.vt = VT_BYREF | VT_BSTR;
  inner.pbstrVal = &name;
  VARIANT outer;
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &inner;
  auto whole = written(outer, objects);
  for (size_t size = 0; size < whole.size(); ++size) {
    held got;
    // A vector of just these bytes, so that a read past the cut leaves its storage instead of
    // landing on the rest of the value.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size));
    auto error = decode_error([&] { read(cut, got, objects); });
    ASSERT_TRUE(error) << size;
    EXPECT_EQ(error->code(), RPC_X_BAD_STUB_DATA) << size;
    EXPECT_EQ(got.value.vt, VT_EMPTY) << size;
  }
  SysFreeString(name);
}

TEST(VariantWire, VariantsPointingAtVariantsEndAtADepth) {
  wire_test::object_table objects;
  // Sized once: the links below are addresses of elements, which a later growth of the vector
  // would invalidate.
  std::vector<VARIANT> chain(12);
  chain.back().vt = VT_I4;
  chain.back().lVal = 1;
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i].vt = VT_BYREF | VT_VARIANT;
    chain[i].pvarVal = &chain[i + 1];
  }
  held eight;
  // Element 12 - 9 = 3 starts eight links, from 3 to 10, that end at the LONG in element 11.
  // Starting at element 0 there are eleven, which the writer refuses.
  read(written(chain[chain.size() - 9], objects), eight, objects);
  EXPECT_EQ(eight.value.vt, VT_BYREF | VT_VARIANT) << "eight deep is read";
  EXPECT_THROW(written(chain[0], objects), innkeep::Failure);
  // Deeper bytes than a writer makes, built by hand: each level a pointer to the next.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 12; ++i)
    deep = join({deep, hex("04000200 00000000 00000000 00000000 0c40 0000 0000 0000 0c400000 08000200")});
  held got;
  auto error = decode_error([&] { read(deep, got, objects); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), RPC_X_BAD_STUB_DATA);
}

}  // namespace
