/*
 * Builds and throws ComError from an HRESULT plus an error object, which is either handed in or
 * taken from the calling thread once the failing object vouches for it.
 */
#include <innkeep/com_error.h>

#include <innkeep/error_text.h>

namespace innkeep {
namespace {

IErrorInfo* error_object_of(IUnknown* object, REFIID iid) {
  ComPtr<ISupportErrorInfo> support;
  if (object == nullptr || FAILED(object->QueryInterface(IID_ISupportErrorInfo, support.ReleaseAndGetVoidAddress())) ||
      !support || support->InterfaceSupportsErrorInfo(iid) != S_OK)
    return nullptr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) return nullptr;
  return info;
}

}  // namespace

// ComError takes over the reference that comes with info, so whoever passes it in must not release
// it afterwards.
ComError::ComError(HRESULT code, IErrorInfo* info) : Failure(code, error_text(code)) { info_.Attach(info); }

ComError::ComError(HRESULT code, IUnknown* object, REFIID iid) : ComError(code, error_object_of(object, iid)) {}

void raise_com_error(HRESULT code, IErrorInfo* info) { throw ComError(code, info); }

void raise_com_error(HRESULT code, IUnknown* object, REFIID iid) { throw ComError(code, object, iid); }

}  // namespace innkeep
