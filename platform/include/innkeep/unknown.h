#pragma once
// IUnknown: the root of every interface. Interfaces are structs of pure virtual methods with no
// virtual destructor, so the vtable slot order is exactly the declaration order.
#include "guid.h"
#include "hresult.h"

INNKEEP_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

// Binds an interface's IID to its type for IID_PPV_ARGS-style helpers.
template <class Interface>
struct interface_id;

#define INNKEEP_INTERFACE_ID(Interface, iid)  \
  template <>                                 \
  struct interface_id<Interface> {            \
    static constexpr const GUID& value = iid; \
  }

INNKEEP_INTERFACE_ID(IUnknown, IID_IUnknown);
