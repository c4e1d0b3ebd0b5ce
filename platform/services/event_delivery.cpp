#include "event_delivery.h"

#include <innkeep/activation.h>
#include <innkeep/guid.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "catalog_store.h"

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

// The enabled subscribers of each event class and interface, in delivery order, as the catalog
// stood at a stamp: a call reads the catalog again only once some process has changed it.
class SubscriberCache {
 public:
  std::vector<CLSID> subscribers(REFCLSID event_class, REFIID iid) {
    // Taken before the catalog is read, so that what is kept under it is at least as new.
    std::optional<catalog::CatalogStamp> stamp = catalog::catalog_stamp();
    std::pair<CLSID, IID> key{event_class, iid};
    if (stamp) {
      std::lock_guard guard(mutex_);
      auto known = kept_.find(key);
      if (known != kept_.end() && known->second.stamp == *stamp) return known->second.subscribers;
    }
    Kept read;
    for (const catalog::Subscription& subscription : catalog::deliveries(event_class, iid))
      read.subscribers.push_back(subscription.subscriber);
    if (stamp) {
      read.stamp = *stamp;
      std::lock_guard guard(mutex_);
      kept_.insert_or_assign(key, read);
    }
    return read.subscribers;
  }

 private:
  struct Kept {
    catalog::CatalogStamp stamp;
    std::vector<CLSID> subscribers;
  };
  std::mutex mutex_;
  std::map<std::pair<CLSID, IID>, Kept> kept_;
};

SubscriberCache& subscriber_cache() {
  static auto* kept = new SubscriberCache;  // used by whatever publishes during static destruction
  return *kept;
}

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
  std::vector<CLSID> subscribers = subscriber_cache().subscribers(event_class.clsid, event_class.iid);
  size_t failed = 0;
  for (const CLSID& subscriber : subscribers)
    if (FAILED(deliver_to(subscriber, event_class.iid, method, arguments))) ++failed;
  return event_result(subscribers.size(), failed);
}

}  // namespace innkeep::services
