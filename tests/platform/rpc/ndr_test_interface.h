#pragma once
// The interface the NDR engine's tests call through a proxy/stub library of their own
// (ndr_test_ps.h), chosen to reach every format code the engine reads: base types in and out,
// a double and a hyper that take two stack slots, an array counted by an argument, a conformant
// structure behind a unique pointer in and behind a reference to a unique pointer out, and a
// BSTR in and out.
#include <innkeep/unknown.h>

#include <vector>

INNKEEP_GUID(IID_ITestNdr, 0x6A1E3F27, 0x94B0, 0x4C8D, 0xB2, 0x15, 0x7E, 0x3A, 0x90, 0xC4, 0x5D, 0x81);
INNKEEP_GUID(CLSID_TestNdrPS, 0x6A1E3F28, 0x94B0, 0x4C8D, 0xB2, 0x15, 0x7E, 0x3A, 0x90, 0xC4, 0x5D, 0x81);

// A counted record: its fixed part, then `count` LONGs. Made with the task allocator.
struct Counted {
  LONG tag;
  SHORT count;
  SHORT spare;
  LONG* items() { return reinterpret_cast<LONG*>(this + 1); }
};

struct ITestNdr : IUnknown {
  // *total = a + b.
  virtual HRESULT STDMETHODCALLTYPE Add(LONG a, SHORT b, LONG* total) = 0;
  // [in, size_is(count)] items: *sum is their sum.
  virtual HRESULT STDMETHODCALLTYPE SumItems(LONG count, SHORT* items, LONG* sum) = 0;
  // [in, unique] in, [out] *out: the record reversed with its tag one more; a null in gives a
  // null out.
  virtual HRESULT STDMETHODCALLTYPE Reverse(Counted* in, Counted** out) = 0;
  // [in, out] *text gets "!" appended; *big = scale * 1000000.
  virtual HRESULT STDMETHODCALLTYPE Mix(double scale, BSTR* text, LONGLONG* big) = 0;
};

INNKEEP_INTERFACE_ID(ITestNdr, IID_ITestNdr);

// A record of `items`, allocated with CoTaskMemAlloc.
Counted* make_counted(LONG tag, const std::vector<LONG>& items);
std::vector<LONG> items_of(Counted* record);
