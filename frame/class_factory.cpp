/*
 * Makes class factories and, through them, objects. A factory holds only the creator function it
 * was given and a reference count, and passes each permitted creation request to that function.
 * Its count also drives the module's lock count when the module's traits ask for it.
 */
#include <frame/class_factory.h>
#include <frame/interface_map.h>
#include <frame/module.h>
#include <frame/thread_model.h>

#include <innkeep/debug_output.h>

#include <new>

namespace frame {
namespace {

const InterfaceEntry factory_interfaces[] = {
    entry<ClassFactory, IClassFactory>(IID_IUnknown),
    entry<ClassFactory, IClassFactory>(IID_IClassFactory),
    end_of_interfaces(),
};

}  // namespace

HRESULT ClassFactory::create(InstanceCreator creator, REFIID riid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  auto* factory = new (std::nothrow) ClassFactory(creator);
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, result);
  // The count starts at 0 and a refused query adds no reference, so Release could not free the
  // factory here.
  if (FAILED(hr)) delete factory;
  return hr;
}

HRESULT ClassFactory::QueryInterface(REFIID riid, void** result) {
  return query_map(this, factory_interfaces, "CComClassFactory", riid, result);
}

ULONG ClassFactory::AddRef() {
  ULONG count = MultiThreaded::increment(references_);
  // With one reference cached by the module, a client's first raises the count from 1 to 2 and
  // locks; a third adds no further lock.
  if (count == 2 && this_module().traits().factory_locks_module) this_module().lock();
  return count;
}

ULONG ClassFactory::Release() {
  ULONG count = MultiThreaded::decrement(references_);
  if (count == 1 && this_module().traits().factory_locks_module) this_module().unlock();
  if (count == 0) delete this;
  return count;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  // An outer object must first receive the inner object's own IUnknown, as any other interface
  // would delegate back to the outer.
  if (outer != nullptr && riid != IID_IUnknown) {
    if (this_module().traits().debug_build)
      OutputDebugStringA("ATL: CComClassFactory: asked for non IUnknown interface while creating an aggregated object");
    return CLASS_E_NOAGGREGATION;
  }
  return creator_(outer, riid, result);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock)
    this_module().lock();
  else
    this_module().unlock();
  return S_OK;
}

}  // namespace frame
