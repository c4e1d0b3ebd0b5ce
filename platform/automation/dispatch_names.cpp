// Names to DISPIDs from type information: the first name is a member, the others are parameters
// of that member, whose DISPIDs are their positions (as named arguments of Invoke take them).
#include <innkeep/case_fold.h>
#include <innkeep/entry_guard.h>

#include <new>
#include <string_view>
#include <vector>

#include "dispatch_members.h"
#include "dispatch_table.h"

namespace innkeep {
namespace {

// Member names compare without regard to the case of Latin letters, as automation clients
// expect; other characters must match exactly.
bool same_name(std::u16string_view a, std::u16string_view b) { return equal_ignoring_case(a, b); }

std::u16string_view name_view(const OLECHAR* text) { return text ? std::u16string_view(text) : std::u16string_view(); }
std::u16string_view bstr_view(BSTR text) {
  return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// Whether `known`, the names of member `memid`, start with the name asked for; if so, writes
// the member's DISPID and those of the parameters named after it.
bool take_if_named(const dispatch::member_names& known, MEMBERID memid, LPOLESTR* names, UINT count, DISPID* ids) {
  if (known.count() == 0 || !same_name(bstr_view(known[0]), name_view(names[0]))) return false;
  ids[0] = memid;
  for (UINT i = 1; i < count; ++i) {
    for (UINT p = 1; p < known.count(); ++p) {
      if (known[p] && same_name(bstr_view(known[p]), name_view(names[i]))) {
        ids[i] = static_cast<DISPID>(p - 1);
        break;
      }
    }
  }
  return true;
}

// Looks names[0] up among the functions in the table of the platform's own type information.
// False when the table does not settle it: the name is inherited or absent, and walking the
// type finds it or reports it unknown.
bool find_in_table(dispatch::table& table, LPOLESTR* names, UINT count, DISPID* ids) {
  std::vector<dispatch::table::member>* members = table.members();
  if (!members) return false;
  for (const dispatch::table::member& function : *members) {
    if (take_if_named(function.names(), function.desc().memid, names, count, ids)) return true;
  }
  return false;
}

// Walks the type for the member named names[0], as find_in_table looks through the table.
HRESULT find_by_walking(ITypeInfo* type_info, LPOLESTR* names, UINT count, DISPID* ids, bool& found) {
  ComPtr<ITypeInfo> vtable_info;
  if (HRESULT hr = dispatch::vtable_type(type_info, vtable_info); FAILED(hr)) return hr;
  return dispatch::for_each_function(vtable_info.Get(), [&](dispatch::function_description& desc) {
    dispatch::member_names known;
    UINT capacity = static_cast<UINT>(desc->cParams > 0 ? desc->cParams : 0) + 1;
    // A member whose names cannot be read cannot be the one asked for.
    if (FAILED(known.load(desc.owner(), desc->memid, capacity))) return true;
    found = take_if_named(known, desc->memid, names, count, ids);
    return !found;
  });
}

}  // namespace

HRESULT dispatch_get_ids_of_names(ITypeInfo* type_info, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!type_info || (count > 0 && (!names || !ids))) return E_INVALIDARG;
  if (count == 0) return S_OK;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return guarded([&]() -> HRESULT {
    bool found = false;
    ComPtr<dispatch::IDispatchTableSource> source;
    if (dispatch::table* table = dispatch::table_of(type_info, source))
      found = find_in_table(*table, names, count, ids);
    if (!found) {
      if (HRESULT hr = find_by_walking(type_info, names, count, ids, found); FAILED(hr)) return hr;
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < count; ++i) {
      if (ids[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  });
}

}  // namespace innkeep

PLATFORM_C HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid) {
  return innkeep::dispatch_get_ids_of_names(ptinfo, rgszNames, cNames, rgdispid);
}
