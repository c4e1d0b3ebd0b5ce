/*
 * Loads one interface's type information from the registered library once and shares it between
 * threads. The first successful borrow stores it, and its locale holds for later calls too; a
 * failure is not stored, so the next call tries again. The holder owns one reference until it is
 * destroyed, and get adds another for its caller.
 */
#include <frame/type_info_holder.h>

#include <innkeep/typelib.h>

namespace frame {
namespace {

// An interface the library does not define but refers to through an import, as a subscriber's
// library refers to its event class's interface: found among what the library's classes
// implement.
HRESULT referred_interface(ITypeLib* library, const IID& iid, ITypeInfo** info) {
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    TYPEKIND kind{};
    ITypeInfo* type = nullptr;
    if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS || FAILED(library->GetTypeInfo(i, &type)))
      continue;
    TYPEATTR* attr = nullptr;
    WORD implemented = 0;
    if (SUCCEEDED(type->GetTypeAttr(&attr))) {
      // Copied out because the attributes are released before the loop that needs the count.
      implemented = attr->cImplTypes;
      type->ReleaseTypeAttr(attr);
    }
    for (UINT j = 0; j < implemented && *info == nullptr; ++j) {
      HREFTYPE ref = 0;
      ITypeInfo* candidate = nullptr;
      if (FAILED(type->GetRefTypeOfImplType(j, &ref)) || FAILED(type->GetRefTypeInfo(ref, &candidate))) continue;
      if (SUCCEEDED(candidate->GetTypeAttr(&attr))) {
        if (attr->guid == iid) *info = candidate;
        candidate->ReleaseTypeAttr(attr);
      }
      // A match keeps its reference, which passes to the caller through info; other candidates are
      // released here.
      if (*info != candidate) candidate->Release();
    }
    type->Release();
    if (*info != nullptr) return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace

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
  // Checked again under the lock, since another thread may have finished loading meanwhile.
  info = info_.load(std::memory_order_relaxed);
  if (info != nullptr) return S_OK;
  ITypeLib* library = nullptr;
  HRESULT hr = LoadRegTypeLib(libid_, major_, minor_, lcid, &library);
  if (FAILED(hr)) return hr;
  hr = library->GetTypeInfoOfGuid(iid_, &info);
  if (hr == TYPE_E_ELEMENTNOTFOUND) hr = referred_interface(library, iid_, &info);
  library->Release();
  if (FAILED(hr)) return hr;
  // The release store pairs with the acquire load above, so lock-free readers see a fully loaded
  // object.
  info_.store(info, std::memory_order_release);
  return S_OK;
}

}  // namespace frame
