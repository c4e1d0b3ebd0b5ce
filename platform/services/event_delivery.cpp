#include "event_delivery.h"

#include <innkeep/activation.h>

#include <vector>

namespace innkeep::services {
namespace {

// A subscriber's interface, released when the delivery to it is over.
class Subscriber {
 public:
  Subscriber() = default;
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
  ~Subscriber() {
    if (object_) static_cast<IUnknown*>(object_)->Release();
  }
  HRESULT create(REFCLSID clsid, REFIID iid) { return CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, iid, &object_); }
  void** self() { return &object_; }
  void* slot(size_t index) const { return (*static_cast<void* const* const*>(object_))[index]; }

 private:
  void* object_ = nullptr;
};

HRESULT deliver_to(REFCLSID subscriber_class, REFIID iid, const marshaler::method_plan& method,
                   void* const* arguments) {
  Subscriber subscriber;
  if (HRESULT hr = subscriber.create(subscriber_class, iid); FAILED(hr)) return hr;
  // The caller's arguments as they came, behind the subscriber's interface pointer.
  std::vector<void*> call(method.parameters.size() + 1);
  call[0] = subscriber.self();
  for (size_t i = 0; i < method.parameters.size(); ++i) call[i + 1] = arguments[i];
  ffi_arg result = 0;
  ffi_call(&method.call.cif, FFI_FN(subscriber.slot(method.call.slot)), &result, call.data());
  return static_cast<HRESULT>(result);
}

}  // namespace

HRESULT event_result(size_t subscribers, size_t failed) {
  if (subscribers == 0) return EVENT_S_NOSUBSCRIBERS;
  if (failed == 0) return S_OK;
  return failed == subscribers ? EVENT_E_ALL_SUBSCRIBERS_FAILED : EVENT_S_SOME_SUBSCRIBERS_FAILED;
}

HRESULT deliver(const catalog::EventClass& event_class, const marshaler::method_plan& method, void* const* arguments) {
  std::vector<catalog::Subscription> subscriptions = catalog::deliveries(event_class.clsid, event_class.iid);
  size_t failed = 0;
  for (const catalog::Subscription& subscription : subscriptions)
    if (FAILED(deliver_to(subscription.subscriber, event_class.iid, method, arguments))) ++failed;
  return event_result(subscriptions.size(), failed);
}

}  // namespace innkeep::services
