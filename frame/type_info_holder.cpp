#include <frame/type_info_holder.h>

#include <innkeep/typelib.h>

namespace frame {

TypeInfoHolder::~TypeInfoHolder() {
  if (info_ != nullptr) info_->Release();
}

HRESULT TypeInfoHolder::get(LCID lcid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  std::lock_guard guard(lock_);
  if (info_ == nullptr) {
    ITypeLib* library = nullptr;
    HRESULT hr = LoadRegTypeLib(libid_, major_, minor_, lcid, &library);
    if (FAILED(hr)) return hr;
    hr = library->GetTypeInfoOfGuid(iid_, &info_);
    library->Release();
    if (FAILED(hr)) return hr;
  }
  info_->AddRef();
  *info = info_;
  return S_OK;
}

}  // namespace frame
