/*
 * Makes the class object of an installed event class. Asking for one reads the class's event
 * interface and builds its vtable, which the objects created from that class object then share. A
 * class that cannot be published fails at this point, before an object of it exists.
 */
#include "event_class_factory.h"

#include <innkeep/class_factory.h>
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>

#include "event_object.h"

namespace innkeep::services {
namespace {

class EventClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit EventClassFactory(std::shared_ptr<const EventObjects> objects) : objects_(std::move(objects)) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return guarded([&] { return objects_->create(riid, object); });
  }
  // The services' own code never unloads.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<const EventObjects> objects_;
};

}  // namespace

HRESULT event_class_object(const CLSID& event_class, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return guarded([&] {
    ComPtr<EventClassFactory> factory;
    // The factory starts with one reference, which Attach takes over without adding another; after
    // a refused interface that one frees it.
    factory.Attach(new EventClassFactory(EventObjects::make(event_interface(event_class))));
    return factory->QueryInterface(iid, object);
  });
}

}  // namespace innkeep::services
