/*
 * Asks COM type descriptions for names, attributes, interfaces and custom attributes. HRESULTs go
 * through check_read, except for the ITypeInfo2 query in carries, where failure is itself an
 * answer. implements joins implemented_interface with TypeAttributes, holding each interface's
 * attributes just long enough to compare a GUID.
 */
#include "type_info_reading.h"

#include <innkeep/codepage.h>

#include <cstdio>

#include "catalog_store.h"

namespace innkeep::catalog {

void check_read(HRESULT hr, const std::string& doing) {
  if (SUCCEEDED(hr)) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  refuse(hr, "cannot " + doing + " (" + code + ")");
}

std::string type_name(ITypeInfo* info) {
  BSTR name = nullptr;
  check_read(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), "read a type's name");
  std::string text = name ? to_utf8(std::u16string_view(name, SysStringLen(name))) : std::string();
  SysFreeString(name);
  return text;
}

TypeAttributes::TypeAttributes(ITypeInfo* info) : info_(info) {
  // A throw here leaves the object unconstructed, so the destructor does not run and
  // ReleaseTypeAttr is not handed a null attr_.
  check_read(info->GetTypeAttr(&attr_), "read the attributes of " + type_name(info));
}

TypeAttributes::~TypeAttributes() { info_->ReleaseTypeAttr(attr_); }

ComPtr<ITypeInfo> implemented_interface(ITypeInfo* info, UINT index) {
  HREFTYPE reference = 0;
  ComPtr<ITypeInfo> implemented;
  const std::string doing = "read the interfaces of " + type_name(info);
  check_read(info->GetRefTypeOfImplType(index, &reference), doing);
  check_read(info->GetRefTypeInfo(reference, &implemented), doing);
  return implemented;
}

bool carries(ITypeInfo* info, REFGUID guid) {
  ComPtr<ITypeInfo2> described;
  if (FAILED(info->QueryInterface(IID_ITypeInfo2, described.ReleaseAndGetVoidAddress()))) return false;
  VARIANT value;
  VariantInit(&value);
  check_read(described->GetCustData(guid, &value), "read the custom attributes of " + type_name(info));
  // A read that succeeds but leaves the VARIANT empty means the attribute is absent.
  bool present = value.vt != VT_EMPTY;
  VariantClear(&value);
  return present;
}

bool implements(ITypeInfo* info, REFIID iid) {
  // The temporary ComPtr outlives the TypeAttributes made from it, which matters because info_
  // holds no reference.
  for (UINT i = 0; i < TypeAttributes(info)->cImplTypes; ++i)
    if (TypeAttributes(implemented_interface(info, i).Get())->guid == iid) return true;
  return false;
}

}  // namespace innkeep::catalog
