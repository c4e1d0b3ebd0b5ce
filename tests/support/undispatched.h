#pragma once
// A test object's interface derived from IDispatch whose dispatch side the test never uses:
// ComObject<Undispatched<IRecord>, AlsoAnswers<IDispatch>> answers IRecord's IID, and the four
// IDispatch methods answer E_NOTIMPL.
#include <innkeep/dispatch.h>

namespace innkeep::test {

template <class Interface>
struct Undispatched : Interface {
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

}  // namespace innkeep::test

template <class Interface>
struct interface_id<innkeep::test::Undispatched<Interface>> : interface_id<Interface> {};
