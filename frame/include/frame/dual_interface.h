/*
 * Implements the four IDispatch methods for a class deriving from the template, so that only the
 * interface's own methods are left to write. Name lookup and invocation each fetch the type
 * description from one shared holder and forward to it; if the fetch fails, its status is returned
 * and nothing is forwarded.
 */
#pragma once
// The IDispatch half of a dual interface, served from the interface's description in the
// module's registered type library (version 1.0).
#include <innkeep/dispatch.h>
#include <innkeep/typeinfo.h>

#include "type_info_holder.h"

namespace frame {

template <class Interface, const IID& iid, const GUID& libid>
class DualInterface : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    // GetTypeInfoCount reports one description, so 0 is the only valid index.
    if (index != 0) return DISP_E_BADINDEX;
    return holder().get(lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    ITypeInfo* info = nullptr;
    HRESULT hr = holder().borrow(lcid, info);
    if (FAILED(hr)) return hr;
    return info->GetIDsOfNames(names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_err) override {
    ITypeInfo* info = nullptr;
    HRESULT hr = holder().borrow(lcid, info);
    if (FAILED(hr)) return hr;
    // The description calls through the vtable of the interface it describes, so it must receive
    // exactly that base pointer.
    return info->Invoke(static_cast<Interface*>(this), member, flags, params, result, exception, arg_err);
  }

 private:
  static TypeInfoHolder& holder() {
    // One holder per combination of template arguments, made on first use and shared by all
    // objects of that instantiation.
    static TypeInfoHolder shared(libid, iid, 1, 0);
    return shared;
  }
};

}  // namespace frame
