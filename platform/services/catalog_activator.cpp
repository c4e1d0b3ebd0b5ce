// The services' activator, asked before any other: a class installed in the catalog is made by
// the services, and every other class is left to the activators after it. A library
// application's component is made in the caller's process inside a context of its own, from the
// module that the activators after this one find for it.
#include <innkeep/activator.h>
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/server_application.h>

#include <new>

#include "application_host.h"
#include "call_context.h"
#include "component_pool.h"
#include "configured_object.h"
#include "event_class_factory.h"
#include "transaction_extension.h"

namespace innkeep::services {
namespace {

bool thread_free(ThreadingModel model) {
  return model == ThreadingModel::both || model == ThreadingModel::neutral || model == ThreadingModel::free;
}

// The class object of an installed component. It keeps the context of whoever asked for it, so
// that an object made in another apartment (CoCreateInstance places it as the class's threading
// model says) still has its creator's transaction.
class ConfiguredFactory final : public ComObject<IClassFactory> {
 public:
  ConfiguredFactory(catalog::Component component, ComPtr<IClassFactory> factory, ThreadingModel model,
                    std::shared_ptr<Context> creator)
      : component_(std::move(component)), factory_(std::move(factory)), model_(model), creator_(std::move(creator)) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    return guarded([&]() -> HRESULT {
      if (object == nullptr) return E_POINTER;
      *object = nullptr;
      // A configured object is its interceptors' identity and cannot be another's part.
      if (outer != nullptr) return CLASS_E_NOAGGREGATION;
      // The creator works on this thread, or called from another process, or asked for the class.
      std::shared_ptr<Context> creator = current_context();
      if (!creator) creator = served_caller_context();
      if (!creator) creator = creator_;
      Activated activated;
      activated.clsid = component_.clsid;
      activated.context = context_for(component_.settings.transaction, creator);
      const catalog::Pooling& pooling = component_.settings.pooling;
      activated.poolable = pooling.enabled && thread_free(model_);
      activated.pool_maximum = pooling.maximum;
      ContextScope scope(activated.context);
      if (activated.poolable)
        activated.object = take_pooled(component_.clsid, pooling.minimum, [&] {
          ComPtr<IUnknown> spare;
          make_object(spare);
          return spare;
        });
      if (!activated.object) {
        if (HRESULT hr = make_object(activated.object); FAILED(hr)) return hr;
      }
      if (component_.settings.object_control || pooling.enabled)
        activated.object->QueryInterface(IID_IObjectControl, activated.control.ReleaseAndGetVoidAddress());
      if (activated.control) {
        if (HRESULT hr = activated.control->Activate(); FAILED(hr)) return hr;
      }
      return ConfiguredObject::wrap(std::move(activated), riid, object);
    });
  }
  // A lock keeps a server application's host as a living object does.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    HRESULT hr = factory_->LockServer(lock);
    if (SUCCEEDED(hr)) lock ? activity_began() : activity_ended();
    return hr;
  }

 private:
  HRESULT make_object(ComPtr<IUnknown>& made) {
    HRESULT hr = factory_->CreateInstance(nullptr, IID_IUnknown, made.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) made.Reset();
    return hr;
  }

  catalog::Component component_;
  ComPtr<IClassFactory> factory_;
  ThreadingModel model_;
  std::shared_ptr<Context> creator_;
};

HRESULT find(const ClassQuery& query, FoundClass& found) {
  return guarded([&]() -> HRESULT {
    if (!catalog::catalog_exists()) return S_FALSE;
    std::optional<catalog::Configuration> configuration = catalog::configuration_of(query.clsid);
    if (!configuration) return S_FALSE;
    // A server application's components are made by its host, in-process there only. An event
    // class's objects are the services' own, made in the caller's process wherever it is installed.
    if (configuration->activation == catalog::Activation::server && !configuration->event_class &&
        !hosted_here(configuration->component.application)) {
      if ((query.context & CLSCTX_LOCAL_SERVER) == 0) return REGDB_E_CLASSNOTREG;
      return find_local_class_object(query, host_command_line(configuration->component.application), found);
    }
    if ((query.context & CLSCTX_INPROC_SERVER) == 0) return S_FALSE;
    // The event object works in a context of its own as any component's object does, so that the
    // subscribers it makes during a call are made in its transaction.
    FoundClass module;
    module.model = ThreadingModel::both;
    HRESULT hr = configuration->event_class
                     ? event_class_object(query.clsid, IID_IClassFactory, &module.object)
                     : find_class_object_after(ActivatorRank::catalog,
                                               {query.clsid, CLSCTX_INPROC_SERVER, IID_IClassFactory}, module);
    ComPtr<IClassFactory> factory;
    factory.Attach(static_cast<IClassFactory*>(module.object));
    // A class registered only as a local server is not the services' to make in-process: the
    // activators after them serve it as they serve any class.
    if (hr == REGDB_E_CLASSNOTREG) return S_FALSE;
    if (FAILED(hr)) return hr;
    auto* made = new (std::nothrow)
        ConfiguredFactory(std::move(configuration->component), std::move(factory), module.model, current_context());
    if (made == nullptr) return E_OUTOFMEMORY;
    hr = made->QueryInterface(query.iid, &found.object);
    made->Release();
    if (SUCCEEDED(hr)) found.model = module.model;
    return hr;
  });
}

const Activator kCatalog{ActivatorRank::catalog, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, &find};
const bool installed = add_activator(kCatalog);

}  // namespace
}  // namespace innkeep::services
