/*
 * Implements the error object and the per-thread slot that holds the current one. A callee creates
 * an ErrorObject, fills it through ICreateErrorInfo and hands its IErrorInfo side to SetErrorInfo;
 * GetErrorInfo on the same thread then takes it out and leaves the slot empty. The texts are BSTRs
 * the object owns: setters replace them, and getters hand out copies that the caller frees.
 */
#include <innkeep/bstr.h>
#include <innkeep/com_object.h>
#include <innkeep/entry_guard.h>
#include <innkeep/error_info.h>

#include <new>

namespace {

// One error object answers both the reading and the writing interface, as the platform's does.
class ErrorObject final : public innkeep::ComObject<IErrorInfo, ICreateErrorInfo> {
 public:
  // Texts that were never set are still null, which SysFreeString accepts.
  ~ErrorObject() override {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(help_file_);
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (guid == nullptr) return E_INVALIDARG;
      *guid = guid_;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* text) override {
    return innkeep::guarded([&]() -> HRESULT { return copy_out(source_, text); });
  }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override {
    return innkeep::guarded([&]() -> HRESULT { return copy_out(description_, text); });
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* text) override {
    return innkeep::guarded([&]() -> HRESULT { return copy_out(help_file_, text); });
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
    return innkeep::guarded([&]() -> HRESULT {
      if (context == nullptr) return E_INVALIDARG;
      *context = help_context_;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    return innkeep::guarded([&]() -> HRESULT {
      guid_ = guid;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override {
    return innkeep::guarded([&]() -> HRESULT { return replace(source_, text); });
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override {
    return innkeep::guarded([&]() -> HRESULT { return replace(description_, text); });
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override {
    return innkeep::guarded([&]() -> HRESULT { return replace(help_file_, text); });
  }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
    return innkeep::guarded([&]() -> HRESULT {
      help_context_ = context;
      return S_OK;
    });
  }

 private:
  static HRESULT copy_out(BSTR value, BSTR* text) {
    if (text == nullptr) return E_INVALIDARG;
    *text = nullptr;
    // A text that was never set is a success with a null BSTR. Any other is copied by its stored
    // length, not up to a NUL.
    if (value == nullptr) return S_OK;
    *text = SysAllocStringLen(value, SysStringLen(value));
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // The text is copied up to its first NUL and replaces the old BSTR. SysReAllocString reports
  // failure as FALSE, not as an HRESULT, hence the translation.
  static HRESULT replace(BSTR& field, LPOLESTR text) { return SysReAllocString(&field, text) ? S_OK : E_OUTOFMEMORY; }

  GUID guid_ = GUID_NULL;
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR help_file_ = nullptr;
  DWORD help_context_ = 0;
};

// The thread's current error object; it holds one reference.
struct ThreadError {
  IErrorInfo* info = nullptr;
  // A thread that ends with an error still set gives up the slot's reference here.
  ~ThreadError() {
    if (info != nullptr) info->Release();
  }
};
thread_local ThreadError thread_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  return innkeep::guarded([&]() -> HRESULT {
    if (info == nullptr) return E_INVALIDARG;
    // When the allocation yields null, the caller gets that null along with E_OUTOFMEMORY.
    auto* object = new (std::nothrow) ErrorObject;
    *info = object;
    return object != nullptr ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info) {
  return innkeep::guarded([&]() -> HRESULT {
    if (reserved != 0) return E_INVALIDARG;
    // AddRef has to come first: if the slot already holds this same object by its last reference,
    // releasing first would destroy it before it is stored again. A null info just empties the
    // slot.
    if (info != nullptr) info->AddRef();
    if (thread_error.info != nullptr) thread_error.info->Release();
    thread_error.info = info;
    return S_OK;
  });
}

HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info) {
  return innkeep::guarded([&]() -> HRESULT {
    if (reserved != 0 || info == nullptr) return E_INVALIDARG;
    *info = thread_error.info;  // the reference passes to the caller
    // There is no Release, since the slot's reference went to the caller. A second call in a row
    // finds null and answers S_FALSE.
    thread_error.info = nullptr;
    return *info != nullptr ? S_OK : S_FALSE;
  });
}
