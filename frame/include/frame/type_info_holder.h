#pragma once
// The type information of one interface, from the module's registered type library: loaded from
// the registry on first use, in the locale the caller passes, and kept for the life of the module.
#include <innkeep/typeinfo.h>

#include <atomic>
#include <mutex>

namespace frame {

class TypeInfoHolder {
 public:
  TypeInfoHolder(const GUID& libid, const IID& iid, WORD major, WORD minor)
      : libid_(libid), iid_(iid), major_(major), minor_(minor) {}
  ~TypeInfoHolder();
  TypeInfoHolder(const TypeInfoHolder&) = delete;
  TypeInfoHolder& operator=(const TypeInfoHolder&) = delete;

  // The loaded type information, AddRef'd for the caller; the failure of loading the library.
  HRESULT get(LCID lcid, ITypeInfo** info);
  // The same, lent for as long as the holder lives: what a call made inside the module uses.
  HRESULT borrow(LCID lcid, ITypeInfo*& info);

 private:
  const GUID& libid_;
  const IID& iid_;
  WORD major_;
  WORD minor_;
  std::mutex lock_;  // taken only until the type information is loaded
  std::atomic<ITypeInfo*> info_{nullptr};
};

}  // namespace frame
