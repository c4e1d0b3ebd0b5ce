#pragma once
// InterfacePtr<T>: an owned interface pointer for clients that handle failures as COM errors.
// Creating it from a class raises the creation's failure, except E_NOINTERFACE, which leaves it
// empty; using an empty one raises E_POINTER.
#include "activation.h"
#include "com_error.h"
#include "com_ptr.h"

namespace innkeep {

// Makes an object of `clsid` for `iid`. A context that includes local or remote servers asks for
// IUnknown, runs the object (OleRun), then asks it for `iid`, so that an object living in another
// process is running before it is used; any other context asks CoCreateInstance for `iid`
// directly. The first failure is the result, with `*object` null.
PLATFORM_API HRESULT create_running_instance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

template <class T>
class InterfacePtr {
 public:
  InterfacePtr() = default;
  explicit InterfacePtr(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    HRESULT hr = CreateInstance(clsid, outer, context);
    if (FAILED(hr) && hr != E_NOINTERFACE) raise_com_error(hr);
  }

  // Replaces what is held with a new object of `clsid`; the creation's result.
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) {
    return create_running_instance(clsid, outer, context, interface_id<T>::value, pointer_.ReleaseAndGetVoidAddress());
  }

  T* operator->() const {
    if (!pointer_) raise_com_error(E_POINTER);
    return pointer_.Get();
  }
  T* Get() const { return pointer_.Get(); }
  explicit operator bool() const { return static_cast<bool>(pointer_); }

 private:
  ComPtr<T> pointer_;
};

}  // namespace innkeep
