// Fuzz target of the type library loader: any bytes are refused or loaded, and a loaded
// library answers for every part of itself through ITypeLib2 and ITypeInfo2: each type,
// function, parameter, name, reference and custom datum.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <innkeep/internal/typelib_model.h>
#include "innkeep/com_ptr.h"

using innkeep::ComPtr;
using innkeep::typelib::Library;

namespace {

// Asks for a name, a help string and a help file through `get` and frees what it answers.
template <class Get>
void document(Get get) {
  BSTR name = nullptr, help = nullptr, file = nullptr;
  DWORD context = 0;
  if (FAILED(get(&name, &help, &context, &file))) return;
  SysFreeString(name);
  SysFreeString(help);
  SysFreeString(file);
}

template <class Get>
void custom_data(Get get) {
  CUSTDATA data{};
  if (SUCCEEDED(get(&data))) ClearCustData(&data);
}

// References that resolve without the registry: this library's own types and stdole2.tlb's.
// Any other import would be looked up in the machine's registry.
bool resolves_here(const Library& model, HREFTYPE href) {
  if (href >= model.references.size()) return true;  // refused without a lookup
  uint16_t import = model.references[href].import;
  return import == 0 || (model.imports[import - 1].libid == LIBID_STDOLE && model.imports[import - 1].major == 2);
}

void resolve(ITypeInfo* info, const Library& model, HREFTYPE href) {
  if (!resolves_here(model, href)) return;
  ComPtr<ITypeInfo> target;
  TYPEATTR* attr = nullptr;
  if (SUCCEEDED(info->GetRefTypeInfo(href, &target)) && SUCCEEDED(target->GetTypeAttr(&attr)))
    target->ReleaseTypeAttr(attr);
}

// A parameter or result type: down its pointer levels to the base, resolving a named base.
void walk_type_desc(ITypeInfo* info, const Library& model, const TYPEDESC& desc) {
  const TYPEDESC* level = &desc;
  while (level->vt == VT_PTR) level = level->lptdesc;
  if (level->vt == VT_USERDEFINED) resolve(info, model, level->hreftype);
}

void walk_function(ITypeInfo2* info, const Library& model, UINT index) {
  FUNCDESC* desc = nullptr;
  if (FAILED(info->GetFuncDesc(index, &desc))) return;
  walk_type_desc(info, model, desc->elemdescFunc.tdesc);
  for (SHORT p = 0; p < desc->cParams; ++p) walk_type_desc(info, model, desc->lprgelemdescParam[p].tdesc);

  std::vector<BSTR> names(size_t(desc->cParams) + 1, nullptr);
  UINT count = 0;
  if (SUCCEEDED(info->GetNames(desc->memid, names.data(), static_cast<UINT>(names.size()), &count))) {
    std::vector<MEMBERID> ids(count);
    info->GetIDsOfNames(names.data(), count, ids.data());
    for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
  }
  document([&](BSTR* name, BSTR* help, DWORD* context, BSTR* file) {
    return info->GetDocumentation(desc->memid, name, help, context, file);
  });
  UINT found = 0;
  info->GetFuncIndexOfMemId(desc->memid, desc->invkind, &found);
  custom_data([&](CUSTDATA* data) { return info->GetAllFuncCustData(index, data); });
  for (SHORT p = 0; p < desc->cParams; ++p)
    custom_data([&](CUSTDATA* data) { return info->GetAllParamCustData(index, static_cast<UINT>(p), data); });
  info->ReleaseFuncDesc(desc);
}

void walk_type(ITypeInfo* plain, const Library& model) {
  ComPtr<ITypeInfo2> info;
  if (FAILED(ComPtr<ITypeInfo>(plain).As(info))) return;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  document([&](BSTR* name, BSTR* help, DWORD* context, BSTR* file) {
    return info->GetDocumentation(MEMBERID_NIL, name, help, context, file);
  });
  custom_data([&](CUSTDATA* data) { return info->GetAllCustData(data); });
  ComPtr<ITypeLib> lib;
  ComPtr<ITypeInfo> same;
  if (SUCCEEDED(info->GetContainingTypeLib(&lib, nullptr))) lib->GetTypeInfoOfGuid(attr->guid, &same);
  for (UINT f = 0; f < attr->cFuncs; ++f) walk_function(info.Get(), model, f);
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE href = 0;
    INT flags = 0;
    info->GetImplTypeFlags(i, &flags);
    custom_data([&](CUSTDATA* data) { return info->GetAllImplTypeCustData(i, data); });
    if (SUCCEEDED(info->GetRefTypeOfImplType(i, &href))) resolve(info.Get(), model, href);
  }
  info->ReleaseTypeAttr(attr);
}

// The library's own answers, and each type found again by its name and its GUID.
void walk_library(ITypeLib2* lib) {
  TLIBATTR* attr = nullptr;
  if (SUCCEEDED(lib->GetLibAttr(&attr))) lib->ReleaseTLibAttr(attr);
  custom_data([&](CUSTDATA* data) { return lib->GetAllCustData(data); });
  ULONG names = 0, chars = 0;
  lib->GetLibStatistics(&names, &chars);
  document([&](BSTR* name, BSTR* help, DWORD* context, BSTR* file) {
    return lib->GetDocumentation(-1, name, help, context, file);
  });
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    BSTR name = nullptr;
    if (FAILED(lib->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr))) continue;
    // IsName rewrites its buffer in the library's case.
    std::vector<OLECHAR> buffer(name, name + SysStringLen(name));
    buffer.push_back(0);
    SysFreeString(name);
    BOOL is_name = FALSE;
    lib->IsName(buffer.data(), 0, &is_name);
    ITypeInfo* found[2] = {};
    MEMBERID ids[2] = {};
    USHORT count = 2;
    if (SUCCEEDED(lib->FindName(buffer.data(), 0, found, ids, &count)))
      for (USHORT n = 0; n < count; ++n) found[n]->Release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<ITypeLib> lib;
  if (FAILED(innkeep::load_type_library(data, size, &lib))) return 0;
  // The loader took these bytes, so the model decodes too; it tells local references from imports.
  const Library model = innkeep::typelib::decode(data, size);
  ComPtr<ITypeLib2> lib2;
  if (SUCCEEDED(lib.As(lib2))) walk_library(lib2.Get());
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> info;
    TYPEKIND kind{};
    lib->GetTypeInfoType(i, &kind);
    if (SUCCEEDED(lib->GetTypeInfo(i, &info))) walk_type(info.Get(), model);
  }
  return 0;
}
