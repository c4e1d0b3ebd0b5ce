// ITypeLib2 over a decoded library.
#include <algorithm>
#include <set>

#include "innkeep/case_fold.h"
#include "innkeep/entry_guard.h"
#include "innkeep/task_memory.h"
#include "typelib_object.h"

namespace innkeep::typelib {

// The length is passed explicitly, so embedded zeros survive. Empty text gives an empty BSTR
// rather than null.
BSTR make_bstr(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

BSTR make_bstr_or_null(const std::u16string& text) { return text.empty() ? nullptr : make_bstr(text); }

bool same_name(std::u16string_view a, std::u16string_view b) { return equal_ignoring_case(a, b); }

// Custom data takes two forms, text or a 32-bit number; whatever is not VT_BSTR is served as
// VT_I4. A text value is a fresh BSTR that the receiver must clear.
static void to_variant(const Custom& custom, VARIANT* value) {
  if (custom.vt == VT_BSTR) {
    value->vt = VT_BSTR;
    value->bstrVal = make_bstr(custom.text);
  } else {
    value->vt = VT_I4;
    value->lVal = custom.number;
  }
}

// The first entry with the GUID wins. VariantInit does not free what the variant held, so the
// caller must pass one that owns nothing.
HRESULT custom_value(const std::vector<Custom>& customs, REFGUID guid, VARIANT* value) {
  if (!value) return E_INVALIDARG;
  VariantInit(value);
  for (const auto& custom : customs)
    if (custom.guid == guid) {
      to_variant(custom, value);
      return S_OK;
    }
  return S_OK;  // absent: VT_EMPTY
}

HRESULT all_custom(const std::vector<Custom>& customs, CUSTDATA* data) {
  if (!data) return E_INVALIDARG;
  // Emptied before the allocation, so after a failure the caller still holds a valid empty set
  // that ClearCustData accepts.
  data->cCustData = 0;
  data->prgCustData = nullptr;
  if (customs.empty()) return S_OK;
  auto items = static_cast<CUSTDATAITEM*>(CoTaskMemAlloc(sizeof(CUSTDATAITEM) * customs.size()));
  if (!items) return E_OUTOFMEMORY;
  for (size_t i = 0; i < customs.size(); ++i) {
    items[i].guid = customs[i].guid;
    // CoTaskMemAlloc returns uninitialised memory, so each variant must be initialised before use.
    VariantInit(&items[i].varValue);
    to_variant(customs[i], &items[i].varValue);
  }
  data->cCustData = static_cast<DWORD>(customs.size());
  data->prgCustData = items;
  return S_OK;
}

LibraryObject* LibraryObject::create(Library model) { return new LibraryObject(std::move(model)); }

// The parameter has been moved from by the time imports_ is sized, so the count is read from
// model_, which is declared, and therefore initialised, first. Each type object keeps a reference
// to *this and its index, so types_ follows the order of model_.types.
LibraryObject::LibraryObject(Library model) : model_(std::move(model)), imports_(model_.imports.size(), nullptr) {
  for (uint32_t i = 0; i < model_.types.size(); ++i) types_.push_back(std::make_unique<TypeInfoObject>(*this, i));
}

// Slots of imports that were never needed are still null.
LibraryObject::~LibraryObject() {
  for (ITypeLib* import : imports_)
    if (import) import->Release();
}

// The href is an index into the model's references. Import 0 means a type of this library, found
// by index; import n means entry n - 1 of the import list, so import 2 uses imports_[1]. Types in
// an import are found by GUID.
HRESULT LibraryObject::resolve(uint32_t href, ITypeInfo** result) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (href >= model_.references.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Reference& reference = model_.references[href];
    if (reference.import == 0) return GetTypeInfo(reference.index, result);
    ITypeLib* import = nullptr;
    {
      // Held during the load, so two threads needing the same import load it once: the second
      // waits and finds the slot filled.
      std::lock_guard lock(imports_mutex_);
      ITypeLib*& slot = imports_[reference.import - 1];
      if (!slot) {
        const Import& wanted = model_.imports[reference.import - 1];
        if (HRESULT hr = LoadRegTypeLib(wanted.libid, wanted.major, wanted.minor, model_.lcid, &slot); FAILED(hr)) {
          // A failed load is not remembered; the next call tries the registry again.
          slot = nullptr;
          return hr;
        }
      }
      import = slot;
    }
    // Called outside the lock. The slot keeps its reference until the destructor runs, so the
    // copied pointer stays valid without one of its own.
    return import->GetTypeInfoOfGuid(reference.guid, result);
  });
}

UINT LibraryObject::GetTypeInfoCount() { return static_cast<UINT>(types_.size()); }

// The object itself stays owned by types_; the caller receives only a counted reference to it.
HRESULT LibraryObject::GetTypeInfo(UINT index, ITypeInfo** ppTInfo) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (index >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ppTInfo = types_[index].get();
    (*ppTInfo)->AddRef();
    return S_OK;
  });
}

HRESULT LibraryObject::GetTypeInfoType(UINT index, TYPEKIND* pTKind) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pTKind) return E_INVALIDARG;
    if (index >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = model_.types[index].kind;
    return S_OK;
  });
}

HRESULT LibraryObject::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ppTinfo) return E_INVALIDARG;
    *ppTinfo = nullptr;
    // If a GUID occurs twice, the lowest index wins. The same index serves model_.types and
    // types_, so GetTypeInfo can finish the job.
    for (UINT i = 0; i < model_.types.size(); ++i)
      if (model_.types[i].guid == guid) return GetTypeInfo(i, ppTinfo);
    return TYPE_E_ELEMENTNOTFOUND;
  });
}

// Allocated with new, so it must come back through ReleaseTLibAttr, which uses the matching
// delete.
HRESULT LibraryObject::GetLibAttr(TLIBATTR** ppTLibAttr) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ppTLibAttr) return E_INVALIDARG;
    *ppTLibAttr = new TLIBATTR{model_.libid, model_.lcid, model_.syskind, model_.major, model_.minor, model_.flags};
    return S_OK;
  });
}

// Binding by name through ITypeComp is not offered; callers look members up with FindName or
// ITypeInfo::GetIDsOfNames.
HRESULT LibraryObject::GetTypeComp(ITypeComp** ppTComp) {
  return innkeep::guarded([&]() -> HRESULT {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  });
}

// Index -1 stands for the library itself: with three types, -1 to 2 are valid. Each out pointer
// may be null. The help file is stored once per library, so a type reports that one too.
HRESULT LibraryObject::GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                        BSTR* pBstrHelpFile) {
  return innkeep::guarded([&]() -> HRESULT {
    if (index < -1 || index >= static_cast<INT>(types_.size())) return TYPE_E_ELEMENTNOTFOUND;
    const std::u16string& name = index == -1 ? model_.name : model_.types[index].name;
    const std::u16string& help = index == -1 ? model_.help : model_.types[index].help;
    if (pBstrName) *pBstrName = make_bstr(name);
    if (pBstrDocString) *pBstrDocString = make_bstr_or_null(help);
    if (pdwHelpContext) *pdwHelpContext = index == -1 ? model_.help_context : model_.types[index].help_context;
    if (pBstrHelpFile) *pBstrHelpFile = make_bstr_or_null(model_.help_file);
    return S_OK;
  });
}

// Calls `found(type index, memid, stored name)` for each type, function or parameter name equal
// to `name` without regard to case, until it answers false.
template <class Found>
static void find_names(const Library& model, std::u16string_view name, Found found) {
  for (uint32_t t = 0; t < model.types.size(); ++t) {
    const TypeEntry& type = model.types[t];
    // A type's own name is tried before its functions, and MEMBERID_NIL marks such a hit. A false
    // answer ends the whole search, not just this type.
    if (same_name(type.name, name) && !found(t, MEMBERID_NIL, type.name)) return;
    for (const Function& function : type.functions) {
      // A parameter has no member id, so a match on one reports its function's. Unnamed parameters
      // are skipped, or an empty search name would match them.
      if (same_name(function.name, name) && !found(t, function.memid, function.name)) return;
      for (const Param& param : function.params)
        if (!param.name.empty() && same_name(param.name, name) && !found(t, function.memid, param.name)) return;
    }
  }
}

HRESULT LibraryObject::IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!szNameBuf || !pfName) return E_INVALIDARG;
    *pfName = FALSE;
    std::u16string_view name(szNameBuf);
    find_names(model_, name, [&](uint32_t, MEMBERID, const std::u16string& stored) {
      // Puts the stored spelling in the caller's buffer: "getname" becomes "GetName". Names equal
      // but for case have the same length, so the text fits and the existing terminator stays in
      // place.
      std::copy(stored.begin(), stored.end(), szNameBuf);
      *pfName = TRUE;
      return false;
    });
    return S_OK;
  });
}

HRESULT LibraryObject::FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId, USHORT* pcFound) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
    // On entry *pcFound is the room in both arrays; on return it is the number filled.
    USHORT capacity = *pcFound, count = 0;
    std::u16string_view name(szNameBuf);
    // No type has this index, so the first match is never taken for a repeat.
    uint32_t last_type = UINT32_MAX;
    find_names(model_, name, [&](uint32_t type, MEMBERID memid, const std::u16string&) {
      // Types are visited in ascending order, so repeats are adjacent and remembering one index is
      // enough. With room for 2 and matches in types 0, 0, 3 and 5, the second 0 is skipped, 0 and
      // 3 are stored, and 5 stops the search.
      if (type == last_type) return true;  // one answer per type
      last_type = type;
      if (count == capacity) return false;
      GetTypeInfo(type, &ppTInfo[count]);
      rgMemId[count++] = memid;
      return true;
    });
    *pcFound = count;
    return S_OK;
  });
}

void LibraryObject::ReleaseTLibAttr(TLIBATTR* pTLibAttr) { delete pTLibAttr; }

HRESULT LibraryObject::GetCustData(REFGUID guid, VARIANT* pVarVal) {
  return innkeep::guarded([&]() -> HRESULT { return custom_value(model_.custom, guid, pVarVal); });
}

// Names that differ only in case count once, because the set holds lower-case forms: "Open",
// "open" and "Path" give 2 names and 8 characters. The character total leaves out terminators and
// is optional.
HRESULT LibraryObject::GetLibStatistics(ULONG* pcUniqueNames, ULONG* pcchUniqueNames) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pcUniqueNames) return E_INVALIDARG;
    std::set<std::u16string> names;
    auto add = [&](const std::u16string& name) {
      if (name.empty()) return;
      names.insert(lower_case(name));
    };
    for (const TypeEntry& type : model_.types) {
      add(type.name);
      for (const Function& function : type.functions) {
        add(function.name);
        for (const Param& param : function.params) add(param.name);
      }
    }
    *pcUniqueNames = static_cast<ULONG>(names.size());
    if (pcchUniqueNames) {
      ULONG chars = 0;
      for (const auto& name : names) chars += static_cast<ULONG>(name.size());
      *pcchUniqueNames = chars;
    }
    return S_OK;
  });
}

// The language is ignored, as the model has one help text per entry. No help string DLL is ever
// reported, and the ordinary help context serves as the string context.
HRESULT LibraryObject::GetDocumentation2(INT index, LCID, BSTR* pbstrHelpString, DWORD* pdwHelpStringContext,
                                         BSTR* pbstrHelpStringDll) {
  return innkeep::guarded([&]() -> HRESULT {
    if (pbstrHelpStringDll) *pbstrHelpStringDll = nullptr;
    return GetDocumentation(index, nullptr, pbstrHelpString, pdwHelpStringContext, nullptr);
  });
}

HRESULT LibraryObject::GetAllCustData(CUSTDATA* pCustData) {
  return innkeep::guarded([&]() -> HRESULT { return all_custom(model_.custom, pCustData); });
}

}  // namespace innkeep::typelib

// Undoes all_custom: the variants go first, because their strings can be reached only through the
// array. The fields are then reset, so a second call does nothing.
void ClearCustData(CUSTDATA* data) {
  if (!data) return;
  for (DWORD i = 0; i < data->cCustData; ++i) VariantClear(&data->prgCustData[i].varValue);
  CoTaskMemFree(data->prgCustData);
  data->cCustData = 0;
  data->prgCustData = nullptr;
}
