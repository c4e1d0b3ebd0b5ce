// The automation marshaler's factory, one of the platform's built-in classes: it makes the
// proxy and stub of any registered dual or oleautomation interface, and of IDispatch.
#include <innkeep/builtin_classes.h>
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>
#include <innkeep/internal/automation_marshaler.h>
#include <innkeep/typelib.h>

#include "marshaler_objects.h"

namespace innkeep {
namespace {

// Keeps no state of its own: each call gets the plan for the interface asked for and passes it on,
// so one instance can serve many interfaces.
class automation_marshaler final : public ComObject<IPSFactoryBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE CreateProxy(IUnknown* outer, REFIID riid, IRpcProxyBuffer** proxy, void** object) override {
    return guarded([&]() -> HRESULT {
      if (!proxy || !object) return E_POINTER;
      *proxy = nullptr;
      *object = nullptr;
      std::shared_ptr<const marshaler::interface_plan> plan;
      // An interface that cannot be marshaled fails here, with both outputs already null.
      if (HRESULT hr = marshaler::make_interface_plan(riid, plan); FAILED(hr)) return hr;
      return marshaler::make_proxy(std::move(plan), outer, proxy, object);
    });
  }
  HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server, IRpcStubBuffer** stub) override {
    return guarded([&]() -> HRESULT {
      if (!stub) return E_POINTER;
      *stub = nullptr;
      std::shared_ptr<const marshaler::interface_plan> plan;
      if (HRESULT hr = marshaler::make_interface_plan(riid, plan); FAILED(hr)) return hr;
      return marshaler::make_stub(std::move(plan), server, stub);
    });
  }
};

// Initialising this constant does the registering. The && adds the second entry only once the
// first was accepted; just the second is tied to one interface, IDispatch.
const bool registered =
    add_builtin_class({&CLSID_PSOAInterface, "PSFactoryBuffer", "Both", &create_automation_marshaler}) &&
    add_builtin_class({&CLSID_PSDispatch, "PSFactoryBuffer", "Both", &create_automation_marshaler, &IID_IDispatch});

}  // namespace

HRESULT create_automation_marshaler(REFIID riid, void** object) {
  return guarded([&]() -> HRESULT {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Starts with a reference of its own, dropped after QueryInterface: on success the caller's
    // reference keeps the object alive, on failure Release destroys it.
    auto* made = new automation_marshaler;
    HRESULT hr = made->QueryInterface(riid, object);
    made->Release();
    return hr;
  });
}

}  // namespace innkeep
