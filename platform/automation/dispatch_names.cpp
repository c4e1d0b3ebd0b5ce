// Names to DISPIDs from type information: the first name is a member, the others are parameters
// of that member, whose DISPIDs are their positions (as named arguments of Invoke take them).
#include <new>
#include <string_view>
#include <vector>

#include "dispatch_members.h"

namespace innkeep {
namespace {

// Member names compare without regard to the case of Latin letters, as automation clients
// expect; other characters must match exactly.
bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::u16string_view name_view(const OLECHAR* text) { return text ? std::u16string_view(text) : std::u16string_view(); }
std::u16string_view bstr_view(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view(); }

}  // namespace

HRESULT dispatch_get_ids_of_names(ITypeInfo* type_info, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!type_info || (count > 0 && (!names || !ids))) return E_INVALIDARG;
  if (count == 0) return S_OK;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  try {
    dispatch::reference<ITypeInfo> vtable_info;
    if (HRESULT hr = dispatch::vtable_type(type_info, vtable_info); FAILED(hr)) return hr;
    bool found = false;
    HRESULT walked = dispatch::for_each_function(vtable_info.get(), [&](dispatch::function_description& desc) {
      dispatch::member_names known;
      UINT capacity = static_cast<UINT>(desc->cParams > 0 ? desc->cParams : 0) + 1;
      // A member whose names cannot be read cannot be the one asked for.
      if (FAILED(known.load(desc.owner(), desc->memid, capacity)) || known.count() == 0 ||
          !same_name(bstr_view(known[0]), name_view(names[0]))) {
        return true;
      }
      found = true;
      ids[0] = desc->memid;
      for (UINT i = 1; i < count; ++i) {
        for (UINT p = 1; p < known.count(); ++p) {
          if (known[p] && same_name(bstr_view(known[p]), name_view(names[i]))) {
            ids[i] = static_cast<DISPID>(p - 1);
            break;
          }
        }
      }
      return false;
    });
    if (FAILED(walked)) return walked;
    if (!found) return DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < count; ++i) {
      if (ids[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace innkeep

PLATFORM_C HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid) {
  return innkeep::dispatch_get_ids_of_names(ptinfo, rgszNames, cNames, rgdispid);
}
