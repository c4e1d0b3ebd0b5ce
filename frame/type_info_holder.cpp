#include <frame/type_info_holder.h>

#include <innkeep/typelib.h>

namespace frame {

TypeInfoHolder::~TypeInfoHolder() {
  if (ITypeInfo* info = info_.load(); info != nullptr) info->Release();
}

HRESULT TypeInfoHolder::get(LCID lcid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ITypeInfo* loaded = nullptr;
  HRESULT hr = borrow(lcid, loaded);
  if (FAILED(hr)) return hr;
  loaded->AddRef();
  *info = loaded;
  return S_OK;
}

HRESULT TypeInfoHolder::borrow(LCID lcid, ITypeInfo*& info) {
  info = info_.load(std::memory_order_acquire);
  if (info != nullptr) return S_OK;
  std::lock_guard guard(lock_);
  info = info_.load(std::memory_order_relaxed);
  if (info != nullptr) return S_OK;
  ITypeLib* library = nullptr;
  HRESULT hr = LoadRegTypeLib(libid_, major_, minor_, lcid, &library);
  if (FAILED(hr)) return hr;
  hr = library->GetTypeInfoOfGuid(iid_, &info);
  library->Release();
  if (FAILED(hr)) return hr;
  info_.store(info, std::memory_order_release);
  return S_OK;
}

}  // namespace frame
