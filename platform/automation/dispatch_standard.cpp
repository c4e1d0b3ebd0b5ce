// The standard dispatch object: an aggregated inner object whose IDispatch serves one interface
// of its outer object from that interface's type information. Its IDispatch forwards the
// IUnknown methods to the outer object; only the inner IUnknown counts its own references.
#include <innkeep/entry_guard.h>

#include <atomic>
#include <new>

#include "dispatch_members.h"

namespace innkeep {
namespace {

class standard_dispatch {
 public:
  // inner_ and face_ receive *this before the other members are set, which works because they only
  // store the reference.
  standard_dispatch(IUnknown* outer, void* object, ITypeInfo* type_info)
      : inner_(*this), face_(*this), outer_(outer), object_(object), type_info_(type_info) {
    type_info_->AddRef();
  }
  // A copy's two nested objects would need to point at the copy, and both destructors would
  // release the one type information reference.
  standard_dispatch(const standard_dispatch&) = delete;
  standard_dispatch& operator=(const standard_dispatch&) = delete;
  ~standard_dispatch() { type_info_->Release(); }

  IUnknown* inner() { return &inner_; }

 private:
  // The object's own identity, held by whoever created it. It is the only way to the dispatch
  // face, since the face's QueryInterface asks the outer object.
  struct inner_unknown final : IUnknown {
    explicit inner_unknown(standard_dispatch& owner) : self(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      if (!object) return E_POINTER;
      if (iid == IID_IUnknown) {
        *object = this;
      } else if (iid == IID_IDispatch) {
        *object = &self.face_;
      } else {
        *object = nullptr;
        return E_NOINTERFACE;
      }
      // The call is virtual, so the reference lands on the count that the matching Release will
      // lower: this object's own for IUnknown, the outer object's for IDispatch.
      static_cast<IUnknown*>(*object)->AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++self.references_; }
    ULONG STDMETHODCALLTYPE Release() override {
      ULONG left = --self.references_;
      // This also destroys the inner_unknown being executed, as it is a member of the owner; after
      // it only the local `left` may be touched.
      if (left == 0) delete &self;
      return left;
    }
    standard_dispatch& self;
  };

  struct dispatch_face final : IDispatch {
    explicit dispatch_face(standard_dispatch& owner) : self(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
      return self.outer_->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return self.outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return self.outer_->Release(); }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
      return innkeep::guarded([&]() -> HRESULT {
        if (!count) return E_INVALIDARG;
        *count = 1;
        return S_OK;
      });
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
      return innkeep::guarded([&]() -> HRESULT {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        // Index 0 is the single description that GetTypeInfoCount announces.
        if (index != 0) return DISP_E_BADINDEX;
        // The caller receives its own reference and must release it.
        self.type_info_->AddRef();
        *info = self.type_info_;
        return S_OK;
      });
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
      return innkeep::guarded([&]() -> HRESULT {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        // Each id is set to DISPID_UNKNOWN before the search, so when only a parameter name is
        // unknown the call fails but ids[0] still holds the member's DISPID.
        return dispatch_get_ids_of_names(self.type_info_, names, count, ids);
      });
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* arg_err) override {
      return innkeep::guarded([&]() -> HRESULT {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return dispatch_invoke(self.type_info_, self.object_, member, flags, params, result, exception, arg_err);
      });
    }
    standard_dispatch& self;
  };

  inner_unknown inner_;
  dispatch_face face_;
  // The initial reference belongs to the caller of CreateStdDispatch.
  std::atomic<ULONG> references_{1};
  IUnknown* outer_;  // not counted: the outer object owns this one
  // The interface pointer that calls are made on, which must match type_info_; like outer_, it is
  // not counted.
  void* object_;
  ITypeInfo* type_info_;
};

}  // namespace
}  // namespace innkeep

// Hands back the inner IUnknown rather than the IDispatch: a reference to the latter would count
// on the outer object, which could then keep itself alive.
PLATFORM_C HRESULT CreateStdDispatch(IUnknown* punkOuter, void* pvThis, ITypeInfo* ptinfo, IUnknown** ppunkStdDisp) {
  if (!ppunkStdDisp) return E_INVALIDARG;
  *ppunkStdDisp = nullptr;
  if (!punkOuter || !pvThis || !ptinfo) return E_INVALIDARG;
  // The nothrow form returns null when memory runs out, so the failure leaves this C entry point
  // as an HRESULT and not as an exception.
  auto* object = new (std::nothrow) innkeep::standard_dispatch(punkOuter, pvThis, ptinfo);
  if (!object) return E_OUTOFMEMORY;
  *ppunkStdDisp = object->inner();
  return S_OK;
}
