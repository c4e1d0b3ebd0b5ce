// Fuzz target of the type library loader: any bytes are refused or loaded, and a loaded
// library can be walked completely.
#include <cstddef>
#include <cstdint>

#include "innkeep/typelib.h"

static void walk(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  for (UINT f = 0; f < attr->cFuncs; ++f) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(f, &desc))) continue;
    BSTR names[8] = {};
    UINT count = 0;
    if (SUCCEEDED(info->GetNames(desc->memid, names, 8, &count)))
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
    BSTR help = nullptr;
    if (SUCCEEDED(info->GetDocumentation(desc->memid, nullptr, &help, nullptr, nullptr))) SysFreeString(help);
    info->ReleaseFuncDesc(desc);
  }
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE href = 0;
    ITypeInfo* target = nullptr;
    // Local references only: imports would go to the registry.
    if (SUCCEEDED(info->GetRefTypeOfImplType(i, &href)) && SUCCEEDED(info->GetRefTypeInfo(href, &target)))
      target->Release();
  }
  info->ReleaseTypeAttr(attr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ITypeLib* lib = nullptr;
  if (FAILED(innkeep::load_type_library(data, size, &lib))) return 0;
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    if (SUCCEEDED(lib->GetTypeInfo(i, &info))) {
      walk(info);
      info->Release();
    }
  }
  lib->Release();
  return 0;
}
