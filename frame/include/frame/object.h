#pragma once
// Object templates: a component class derives from ObjectRoot and its interfaces and lists
// them in `static const InterfaceEntry* interfaces()` with `static const char* class_name()`;
// create_instance<T> makes it stand-alone (Object<T>) or aggregated (AggregateObject<T>).
// Every live object holds one lock on its module.
#include <new>

#include "interface_map.h"
#include "module.h"
#include "thread_model.h"

namespace frame {

template <class ThreadModel>
class ObjectRoot {
 public:
  using thread_model = ThreadModel;

  // The construction step, after the object is made and before it is first asked for an
  // interface; a failure destroys the object.
  HRESULT final_construct() { return S_OK; }
  void final_release() {}

  ULONG internal_add_ref() { return ThreadModel::increment(references_); }
  ULONG internal_release() { return ThreadModel::decrement(references_); }

 protected:
  ULONG references_ = 0;
};

// A stand-alone object: its own reference count and identity.
template <class T>
class Object final : public T {
 public:
  Object() { this_module().lock(); }
  ~Object() {
    this->final_release();
    this_module().unlock();
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override {
    return query_map(static_cast<T*>(this), T::interfaces(), T::class_name(), riid, result);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->internal_add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = this->internal_release();
    if (left == 0) {
      // Held at 1 while it goes, so that a reference taken and dropped during its destruction
      // cannot destroy it a second time.
      this->references_ = 1;
      delete this;
    }
    return left;
  }
};

// The object inside an aggregate: its interfaces delegate IUnknown to the outer object. A class
// that declares `answers_after_outer` answers from its own table what the outer object refuses.
template <class T>
class ContainedObject final : public T {
 public:
  explicit ContainedObject(IUnknown* outer) : outer_(outer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override {
    HRESULT hr = outer_->QueryInterface(riid, result);
    if constexpr (requires { T::answers_after_outer; }) {
      if (FAILED(hr) && result != nullptr)
        hr = query_map(static_cast<T*>(this), T::interfaces(), T::class_name(), riid, result);
    }
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

 private:
  IUnknown* outer_;
};

// The inner, non-delegating unknown of an aggregated object: the outer object holds it and
// asks it for the contained object's interfaces.
template <class T>
class AggregateObject final : public IUnknown {
 public:
  explicit AggregateObject(IUnknown* outer) : contained_(outer) { this_module().lock(); }
  ~AggregateObject() {
    contained_.final_release();
    this_module().unlock();
  }
  AggregateObject(const AggregateObject&) = delete;
  AggregateObject& operator=(const AggregateObject&) = delete;

  HRESULT final_construct() { return contained_.final_construct(); }
  ULONG internal_add_ref() { return AddRef(); }
  ULONG internal_release() { return T::thread_model::decrement(references_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override {
    if (result == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      *result = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return query_map(static_cast<T*>(&contained_), T::interfaces(), T::class_name(), riid, result);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return T::thread_model::increment(references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = T::thread_model::decrement(references_);
    if (left == 0) delete this;
    return left;
  }

 private:
  ULONG references_ = 0;
  ContainedObject<T> contained_;
};

// Runs the construction step with a guard reference, then asks for `riid`; destroys the object
// on any failure.
template <class Made>
HRESULT construct(Made* made, REFIID riid, void** result) {
  if (made == nullptr) return E_OUTOFMEMORY;
  made->internal_add_ref();
  HRESULT hr = made->final_construct();
  made->internal_release();
  if (SUCCEEDED(hr)) hr = made->QueryInterface(riid, result);
  if (FAILED(hr)) delete made;
  return hr;
}

// The instance creator of a class table entry.
template <class T>
HRESULT create_instance(IUnknown* outer, REFIID riid, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (outer != nullptr) return construct(new (std::nothrow) AggregateObject<T>(outer), riid, result);
  return construct(new (std::nothrow) Object<T>, riid, result);
}

}  // namespace frame
