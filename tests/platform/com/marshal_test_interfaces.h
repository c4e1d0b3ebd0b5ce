#pragma once
// The interfaces the marshaling tests call across apartments and processes, the class of the
// hand-written proxy/stub library that serves them (marshal_test_ps.cpp), and a class of objects
// it houses.
#include <innkeep/bstr.h>
#include <innkeep/unknown.h>

#include <string>

INNKEEP_GUID(IID_ITestCombiner, 0x3F8A1C52, 0x6B2E, 0x4D71, 0xA9, 0xC4, 0x2E, 0x5B, 0x7D, 0x0F, 0x1A, 0x63);
// The asynchronous twin of ITestCombiner, whose call objects the library's proxy makes.
INNKEEP_GUID(IID_AsyncITestCombiner, 0x056A01E2, 0x06F7, 0x40CE, 0xB2, 0xC9, 0xE4, 0x8E, 0x34, 0x40, 0x8B, 0xB9);
INNKEEP_GUID(IID_ITestRelay, 0x8B4D2E71, 0x1C6A, 0x4F39, 0xB5, 0xE2, 0x7A, 0x0C, 0x3D, 0x9F, 0x4B, 0x18);
INNKEEP_GUID(IID_ITestGate, 0x5E2C9A47, 0x3D81, 0x4B6F, 0x8E, 0x17, 0xC4, 0x69, 0x0A, 0x5D, 0x2B, 0x93);
INNKEEP_GUID(CLSID_TestProxyStub, 0xD1E7A3B9, 0x5C20, 0x4E8F, 0x9A, 0x61, 0x0B, 0x3F, 0x72, 0xC4, 0xE5, 0xD6);
// A class the same library serves, whose objects answer ITestRelay: at depth 0 a relay answers
// the thread it runs on, which tells where activation placed it.
INNKEEP_GUID(CLSID_TestPlaced, 0xD1E7A3BA, 0x5C20, 0x4E8F, 0x9A, 0x61, 0x0B, 0x3F, 0x72, 0xC4, 0xE5, 0xD6);

// Integers and a text in, integers and a text out.
struct ITestCombiner : IUnknown {
  // The object decides what it answers: the tests' objects report what they saw.
  virtual HRESULT STDMETHODCALLTYPE Combine(LONG a, LONG b, BSTR text, LONG* sum, BSTR* joined) = 0;
};

// What the tests' combiners answer, whatever else they do: a + b, and the text followed by "!".
inline HRESULT test_combination(LONG a, LONG b, BSTR text, LONG* sum, BSTR* joined) {
  if (sum == nullptr || joined == nullptr) return E_POINTER;
  *sum = a + b;
  std::u16string out(text ? text : u"", SysStringLen(text));
  out += u"!";
  *joined = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
  return *joined ? S_OK : E_OUTOFMEMORY;
}

// Combine in two halves: Begin_ sends it and returns, Finish_ collects what it answered.
struct AsyncITestCombiner : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Begin_Combine(LONG a, LONG b, BSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Finish_Combine(LONG* sum, BSTR* joined) = 0;
};

// An interface pointer in: the callee may call it back while its caller waits.
struct ITestRelay : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Relay(ITestRelay* next, LONG depth, LONG* reached) = 0;
};

// A call that waits inside the object until the object's process lets it through: a test can end
// the process while the call is inside.
struct ITestGate : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Pass() = 0;
};

INNKEEP_INTERFACE_ID(ITestCombiner, IID_ITestCombiner);
INNKEEP_INTERFACE_ID(ITestRelay, IID_ITestRelay);
INNKEEP_INTERFACE_ID(AsyncITestCombiner, IID_AsyncITestCombiner);
INNKEEP_INTERFACE_ID(ITestGate, IID_ITestGate);
