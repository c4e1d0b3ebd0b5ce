#pragma once
// Small helpers for tests that read type libraries: owning references, text of BSTRs, and the
// paths of the libraries the build produced.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "innkeep/typelib.h"

namespace typelib_testing {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~Ref() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** out() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

inline std::u16string text(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return s;
}

inline std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The full path of a library the build wrote into the binary folder.
inline std::u16string tlb_path(const char* file) {
  std::string path = std::string(TLB_DIR) + "/" + file;
  return std::u16string(path.begin(), path.end());
}

inline Ref<ITypeLib> load(const char* file) {
  Ref<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(tlb_path(file).c_str(), lib.out());
  EXPECT_EQ(hr, S_OK) << file;
  return lib;
}

inline Ref<ITypeInfo> type_of(ITypeLib* lib, const GUID& guid) {
  Ref<ITypeInfo> info;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(guid, info.out()), S_OK);
  return info;
}

inline std::u16string name_of(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
  BSTR name = nullptr;
  EXPECT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
  return text(name);
}

inline std::u16string help_of(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
  BSTR help = nullptr;
  EXPECT_EQ(info->GetDocumentation(memid, nullptr, &help, nullptr, nullptr), S_OK);
  return text(help);
}

// The GUID of the library that holds `info`.
inline GUID library_of(ITypeInfo* info) {
  Ref<ITypeLib> lib;
  UINT index = 0;
  EXPECT_EQ(info->GetContainingTypeLib(lib.out(), &index), S_OK);
  TLIBATTR* attr = nullptr;
  EXPECT_EQ(lib->GetLibAttr(&attr), S_OK);
  GUID guid = attr->guid;
  lib->ReleaseTLibAttr(attr);
  return guid;
}

// The type information of implemented type (or base) `index`, or the failure resolving it.
inline HRESULT impl_type(ITypeInfo* info, UINT index, Ref<ITypeInfo>& result) {
  HREFTYPE href = 0;
  if (HRESULT hr = info->GetRefTypeOfImplType(index, &href); FAILED(hr)) return hr;
  return info->GetRefTypeInfo(href, result.out());
}

}  // namespace typelib_testing
