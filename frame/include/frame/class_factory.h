#pragma once
// The class factory every component file uses. In an in-process server a reference beyond the
// module's own takes a module lock (taken when the count rises to 2, given back when it falls
// to 1); in a program the factory never locks the module.
#include <innkeep/class_factory.h>

#include "class_table.h"

namespace frame {

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(InstanceCreator creator) : creator_(creator) {}

  // The factory creator of a class table entry.
  static HRESULT create(InstanceCreator creator, REFIID riid, void** result);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** result) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  InstanceCreator creator_;
  ULONG references_ = 0;
};

}  // namespace frame
