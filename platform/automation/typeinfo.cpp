// ITypeInfo2 over one type of a decoded library.
#include <innkeep/entry_guard.h>

#include <cstring>
#include <new>

#include "typelib_object.h"

namespace innkeep::typelib {
namespace {

// A FUNCDESC with its parameters and their pointer chains in one block, freed as one.
struct FuncDescLayout {
  // Byte offset from the start of the block to the ELEMDESC array, which has one element per
  // parameter.
  size_t params_at;
  // Byte offset to the TYPEDESC array from which the pointer chains of the result and the
  // parameters are taken in turn.
  size_t chain_at;
  size_t size;
};

// Counts one extra TYPEDESC per pointer level, since the outermost TYPEDESC of a type already lies
// inside its ELEMDESC. For QueryInterface in stdole that is 0 for the result plus 1 and 2 for the
// parameters, so 3 beside two ELEMDESCs. The count must match what describe() takes from the
// chain, or the last entries would be written past the block.
FuncDescLayout layout_of(const Function& function) {
  size_t chain = function.result.pointers;
  for (const Param& param : function.params) chain += param.type.pointers;
  FuncDescLayout layout;
  // Rounds up to the next multiple of the alignment: a size of 20 with alignment 8 would give (20
  // + 7) / 8 * 8 = 24.
  layout.params_at = (sizeof(FUNCDESC) + alignof(ELEMDESC) - 1) / alignof(ELEMDESC) * alignof(ELEMDESC);
  size_t params_end = layout.params_at + sizeof(ELEMDESC) * function.params.size();
  layout.chain_at = (params_end + alignof(TYPEDESC) - 1) / alignof(TYPEDESC) * alignof(TYPEDESC);
  layout.size = layout.chain_at + sizeof(TYPEDESC) * chain;
  return layout;
}

// Fills `top` for `type`, taking the VT_PTR levels' element descriptions from `chain`.
void describe(const Type& type, TYPEDESC& top, TYPEDESC*& chain) {
  // Each level turns the current element into a VT_PTR aimed at the next free chain element, then
  // moves on to that element. Two levels over VT_VOID give top -> chain[0] -> chain[1], with
  // VT_VOID in chain[1]. `chain` is a reference, so the next call carries on behind the elements
  // used here.
  TYPEDESC* current = &top;
  for (uint8_t level = 0; level < type.pointers; ++level) {
    current->vt = VT_PTR;
    current->lptdesc = chain;
    current = chain++;
  }
  current->vt = type.base;
  // hreftype and lptdesc share a union, so just one of them may be set, and vt tells the reader
  // which.
  if (type.base == VT_USERDEFINED)
    current->hreftype = type.href;
  else
    current->lptdesc = nullptr;
}

}  // namespace

TypeInfoObject::TypeInfoObject(LibraryObject& library, uint32_t index)
    : library_(library), index_(index), table_(*this) {}

// The entry belongs to the library's model and is looked up afresh on each call; index_ must be a
// valid position in types, as it is not checked here.
const TypeEntry& TypeInfoObject::entry() const { return library_.model().types[index_]; }

// Returns the first function with this memid. The get and put forms of a property can share one
// memid, so callers that must tell them apart use GetFuncIndexOfMemId, which compares the invoke
// kind too.
const Function* TypeInfoObject::function_of(MEMBERID memid) const {
  for (const Function& function : entry().functions)
    if (function.memid == memid) return &function;
  return nullptr;
}

// The first reference taken on this object takes one on the library, the last one given back
// returns it; the library deletes this object when it goes itself.
ULONG TypeInfoObject::AddRef() {
  // However many references callers hold here, the library sees one: the step from 0 to 1 takes it
  // and the step back to 0 returns it.
  ULONG now = ++refs_;
  if (now == 1) library_.AddRef();
  return now;
}

ULONG TypeInfoObject::Release() {
  // The count is kept in a local because library_.Release() may destroy the library and this
  // object with it; no member may be touched after that call.
  ULONG now = --refs_;
  if (now == 0) library_.Release();
  return now;
}

// The caller gives the block back through ReleaseTypeAttr. Fields not set here, such as cVars,
// stay zero from the value initialisation.
HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR** ppTypeAttr) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ppTypeAttr) return E_INVALIDARG;
    const TypeEntry& type = entry();
    auto attr = new TYPEATTR{};
    attr->guid = type.guid;
    attr->lcid = library_.model().lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = type.kind;
    attr->cFuncs = static_cast<WORD>(type.functions.size());
    attr->cImplTypes = static_cast<WORD>(type.impl_types.size());
    bool has_vtable = type.kind == TKIND_INTERFACE || type.kind == TKIND_DISPATCH;
    attr->cbSizeInstance = has_vtable ? sizeof(void*) : 0;
    attr->cbAlignment = alignof(void*);
    // Inherited slots count as well: IDispatch in stdole has 3 + 4 = 7 slots, which is 56 bytes
    // with 8-byte pointers. The slot limit in decode() keeps the product within a WORD.
    attr->cbSizeVft =
        has_vtable ? static_cast<WORD>((type.inherited_slots + type.functions.size()) * sizeof(void*)) : 0;
    attr->wTypeFlags = type.flags;
    attr->wMajorVerNum = type.major;
    attr->wMinorVerNum = type.minor;
    attr->tdescAlias.vt = VT_EMPTY;
    *ppTypeAttr = attr;
    return S_OK;
  });
}

// Binding by name through ITypeComp is not offered (GetIDsOfNames serves late binding).
HRESULT TypeInfoObject::GetTypeComp(ITypeComp** ppTComp) {
  return innkeep::guarded([&]() -> HRESULT {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  });
}

// Lays the description out in a single block: the FUNCDESC, then the parameters, then the pointer
// chains, at the offsets from layout_of(). ReleaseFuncDesc frees it as a whole, so nothing inside
// may be allocated separately.
HRESULT TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ppFuncDesc) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    const TypeEntry& type = entry();
    if (index >= type.functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Function& function = type.functions[index];
    FuncDescLayout layout = layout_of(function);
    // The aligned form of operator new has to be paired with the aligned delete in
    // ReleaseFuncDesc, with the same alignment value.
    auto block = static_cast<uint8_t*>(::operator new(layout.size, std::align_val_t(alignof(FUNCDESC))));
    std::memset(block, 0, layout.size);
    auto desc = new (block) FUNCDESC{};
    auto params = reinterpret_cast<ELEMDESC*>(block + layout.params_at);
    auto chain = reinterpret_cast<TYPEDESC*>(block + layout.chain_at);
    desc->memid = function.memid;
    desc->funckind = type.kind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    desc->invkind = function.invkind;
    desc->callconv = CC_STDCALL;
    desc->cParams = static_cast<SHORT>(function.params.size());
    // Offset in bytes, not a slot number: Invoke in stdole has index 3 after 3 inherited slots, so
    // 6 * 8 = 48 with 8-byte pointers. decode() keeps the total below 4096 slots, so the highest
    // offset is 4094 * 8 = 32752, which still fits a SHORT.
    desc->oVft = static_cast<SHORT>((type.inherited_slots + index) * sizeof(void*));
    desc->wFuncFlags = function.flags;
    // Without parameters the computed address would not point at an ELEMDESC, so the field is null
    // instead.
    desc->lprgelemdescParam = function.params.empty() ? nullptr : params;
    // The result and then each parameter draw on the same `chain` cursor, so their pointer levels
    // lie one after another without overlap.
    describe(function.result, desc->elemdescFunc.tdesc, chain);
    for (size_t i = 0; i < function.params.size(); ++i) {
      ELEMDESC* param = new (&params[i]) ELEMDESC{};
      describe(function.params[i].type, param->tdesc, chain);
      param->paramdesc.wParamFlags = function.params[i].flags;
    }
    *ppFuncDesc = desc;
    return S_OK;
  });
}

void TypeInfoObject::ReleaseFuncDesc(FUNCDESC* pFuncDesc) {
  // One delete is enough, since the parameters and chains lie in the same block and FUNCDESC has
  // no destructor to run.
  if (pFuncDesc) ::operator delete(static_cast<void*>(pFuncDesc), std::align_val_t(alignof(FUNCDESC)));
}

HRESULT TypeInfoObject::GetVarDesc(UINT, VARDESC** ppVarDesc) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ppVarDesc) return E_INVALIDARG;
    *ppVarDesc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;  // the types of this platform's libraries have no variables
  });
}

// Nothing to free, as GetVarDesc never hands out a VARDESC.
void TypeInfoObject::ReleaseVarDesc(VARDESC*) {}

// Writes the member's name first and its parameters' names after it, up to cMaxNames. Asking for 2
// names of Invoke in stdole yields "Invoke" and "dispidMember". The memid is looked up before the
// room is considered, so an unknown one fails even with cMaxNames 0.
HRESULT TypeInfoObject::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!rgBstrNames || !pcNames) return E_INVALIDARG;
    *pcNames = 0;
    const Function* function = function_of(memid);
    if (!function) return TYPE_E_ELEMENTNOTFOUND;
    if (cMaxNames == 0) return S_OK;
    rgBstrNames[(*pcNames)++] = make_bstr(function->name);
    for (const Param& param : function->params) {
      if (param.name.empty() || *pcNames == cMaxNames) break;  // unnamed: a property's new value
      rgBstrNames[(*pcNames)++] = make_bstr(param.name);
    }
    return S_OK;
  });
}

// The href is a position in the library's references; GetRefTypeInfo turns it into a type
// description.
HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pRefType) return E_INVALIDARG;
    const TypeEntry& type = entry();
    if (index >= type.impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = type.impl_types[index].href;
    return S_OK;
  });
}

HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pImplTypeFlags) return E_INVALIDARG;
    const TypeEntry& type = entry();
    if (index >= type.impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = type.impl_types[index].flags;
    return S_OK;
  });
}

// Takes the member's name in rgszNames[0] and parameter names after it. In stdole, "Invoke",
// "lcid" and an unknown third name give 0x60010003, 2 and MEMBERID_NIL, with DISP_E_UNKNOWNNAME as
// the result.
HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!rgszNames || !pMemId) return E_INVALIDARG;
    if (cNames == 0) return S_OK;
    // Set ahead of the search so that each name left unmatched reads MEMBERID_NIL, also when the
    // member itself is not found.
    for (UINT i = 0; i < cNames; ++i) pMemId[i] = MEMBERID_NIL;
    const Function* member = nullptr;
    for (const Function& function : entry().functions)
      if (rgszNames[0] && same_name(function.name, rgszNames[0])) {
        member = &function;
        break;
      }
    if (!member) return DISP_E_UNKNOWNNAME;
    pMemId[0] = member->memid;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < cNames; ++i) {
      // The id of a named argument is its position in the parameter list, counted from 0. Unnamed
      // parameters are passed over, and a null name matches nothing.
      for (size_t p = 0; p < member->params.size(); ++p)
        if (rgszNames[i] && !member->params[p].name.empty() && same_name(member->params[p].name, rgszNames[i]))
          pMemId[i] = static_cast<MEMBERID>(p);
      // A miss is noted but does not end the loop, so the caller still gets the ids of the names
      // that follow.
      if (pMemId[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  });
}

HRESULT TypeInfoObject::Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return innkeep::guarded([&]() -> HRESULT {
    // This object serves as the description of the call, so DispInvoke must not come back through
    // ITypeInfo::Invoke, or the two would recurse without end.
    return DispInvoke(pvInstance, this, memid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  });
}

// MEMBERID_NIL asks about the type itself, other ids about one of its functions. The lookup comes
// before the first string is made, so a failed lookup leaves nothing to free. Each output pointer
// may be null, which GetDocumentation2 relies on.
HRESULT TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                         BSTR* pBstrHelpFile) {
  return innkeep::guarded([&]() -> HRESULT {
    const TypeEntry& type = entry();
    const std::u16string* name = &type.name;
    const std::u16string* help = &type.help;
    DWORD context = type.help_context;
    if (memid != MEMBERID_NIL) {
      const Function* function = function_of(memid);
      if (!function) return TYPE_E_ELEMENTNOTFOUND;
      name = &function->name;
      help = &function->help;
      context = function->help_context;
    }
    if (pBstrName) *pBstrName = make_bstr(*name);
    if (pBstrDocString) *pBstrDocString = make_bstr_or_null(*help);
    if (pdwHelpContext) *pdwHelpContext = context;
    // The help file is recorded once for the library, so the answer is the same for a type and for
    // its members.
    if (pBstrHelpFile) *pBstrHelpFile = make_bstr_or_null(library_.model().help_file);
    return S_OK;
  });
}

HRESULT TypeInfoObject::GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName, WORD* pwOrdinal) {
  return innkeep::guarded([&]() -> HRESULT {
    if (pBstrDllName) *pBstrDllName = nullptr;
    if (pBstrName) *pBstrName = nullptr;
    if (pwOrdinal) *pwOrdinal = 0;
    return TYPE_E_BADMODULEKIND;  // only module types have entry points, and there are none
  });
}

HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ppTInfo) return E_INVALIDARG;
    // hRefType is a value from GetRefTypeOfImplType or from the hreftype of a VT_USERDEFINED
    // TYPEDESC; the library holds the reference table these index.
    return library_.resolve(hRefType, ppTInfo);
  });
}

HRESULT TypeInfoObject::AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) {
  return innkeep::guarded([&]() -> HRESULT {
    if (ppv) *ppv = nullptr;
    return TYPE_E_BADMODULEKIND;
  });
}

// Classes are created through activation (CoCreateInstance with the class's GUID), not here.
HRESULT TypeInfoObject::CreateInstance(IUnknown*, REFIID, void** ppvObj) {
  return innkeep::guarded([&]() -> HRESULT {
    if (ppvObj) *ppvObj = nullptr;
    return TYPE_E_WRONGTYPEKIND;
  });
}

HRESULT TypeInfoObject::GetMops(MEMBERID, BSTR* pBstrMops) {
  return innkeep::guarded([&]() -> HRESULT {
    // Success with a null BSTR, which by convention reads as an empty string: there are no
    // marshalling opcodes to report.
    if (!pBstrMops) return E_INVALIDARG;
    *pBstrMops = nullptr;
    return S_OK;
  });
}

HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!ppTLib) return E_INVALIDARG;
    *ppTLib = &library_;
    // The caller gets a reference of its own on the library and must release it, apart from the
    // one this object holds.
    library_.AddRef();
    if (pIndex) *pIndex = index_;
    return S_OK;
  });
}

// Pairs with the plain new in GetTypeAttr.
void TypeInfoObject::ReleaseTypeAttr(TYPEATTR* pTypeAttr) { delete pTypeAttr; }

HRESULT TypeInfoObject::GetTypeKind(TYPEKIND* pTypeKind) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pTypeKind) return E_INVALIDARG;
    *pTypeKind = entry().kind;
    return S_OK;
  });
}

HRESULT TypeInfoObject::GetTypeFlags(ULONG* pTypeFlags) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pTypeFlags) return E_INVALIDARG;
    *pTypeFlags = entry().flags;
    return S_OK;
  });
}

// Needs both the memid and the invoke kind to match exactly, so a mask of several kinds finds
// nothing. The index found is the one GetFuncDesc and the custom data methods for functions take.
HRESULT TypeInfoObject::GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind, UINT* pFuncIndex) {
  return innkeep::guarded([&]() -> HRESULT {
    if (!pFuncIndex) return E_INVALIDARG;
    const auto& functions = entry().functions;
    for (UINT i = 0; i < functions.size(); ++i)
      if (functions[i].memid == memid && functions[i].invkind == invKind) {
        *pFuncIndex = i;
        return S_OK;
      }
    return TYPE_E_ELEMENTNOTFOUND;
  });
}

HRESULT TypeInfoObject::GetVarIndexOfMemId(MEMBERID, UINT*) { return TYPE_E_ELEMENTNOTFOUND; }

HRESULT TypeInfoObject::GetCustData(REFGUID guid, VARIANT* pVarVal) {
  return innkeep::guarded([&]() -> HRESULT { return custom_value(entry().custom, guid, pVarVal); });
}

HRESULT TypeInfoObject::GetFuncCustData(UINT index, REFGUID guid, VARIANT* pVarVal) {
  return innkeep::guarded([&]() -> HRESULT {
    if (index >= entry().functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    return custom_value(entry().functions[index].custom, guid, pVarVal);
  });
}

// Parameters and implemented types carry no custom data in this platform's libraries.
HRESULT TypeInfoObject::GetParamCustData(UINT indexFunc, UINT indexParam, REFGUID guid, VARIANT* pVarVal) {
  return innkeep::guarded([&]() -> HRESULT {
    const auto& functions = entry().functions;
    // The order matters: indexFunc must be known to be in range before functions[indexFunc] is
    // read for its parameter count.
    if (indexFunc >= functions.size() || indexParam >= functions[indexFunc].params.size())
      return TYPE_E_ELEMENTNOTFOUND;
    return custom_value({}, guid, pVarVal);
  });
}

HRESULT TypeInfoObject::GetVarCustData(UINT, REFGUID, VARIANT*) { return TYPE_E_ELEMENTNOTFOUND; }

HRESULT TypeInfoObject::GetImplTypeCustData(UINT index, REFGUID guid, VARIANT* pVarVal) {
  return innkeep::guarded([&]() -> HRESULT {
    if (index >= entry().impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
    // The index is still checked, so a bad one is reported as a missing element, while a valid one
    // is answered from an empty list.
    return custom_value({}, guid, pVarVal);
  });
}

// Answers through GetDocumentation, passing null for the name and the help file, so the context
// returned is the ordinary help context. The LCID is ignored: there is one text for each item.
HRESULT TypeInfoObject::GetDocumentation2(MEMBERID memid, LCID, BSTR* pbstrHelpString, DWORD* pdwHelpStringContext,
                                          BSTR* pbstrHelpStringDll) {
  return innkeep::guarded([&]() -> HRESULT {
    if (pbstrHelpStringDll) *pbstrHelpStringDll = nullptr;
    return GetDocumentation(memid, nullptr, pbstrHelpString, pdwHelpStringContext, nullptr);
  });
}

HRESULT TypeInfoObject::GetAllCustData(CUSTDATA* pCustData) {
  return innkeep::guarded([&]() -> HRESULT { return all_custom(entry().custom, pCustData); });
}

HRESULT TypeInfoObject::GetAllFuncCustData(UINT index, CUSTDATA* pCustData) {
  return innkeep::guarded([&]() -> HRESULT {
    if (index >= entry().functions.size()) return TYPE_E_ELEMENTNOTFOUND;
    return all_custom(entry().functions[index].custom, pCustData);
  });
}

HRESULT TypeInfoObject::GetAllParamCustData(UINT indexFunc, UINT indexParam, CUSTDATA* pCustData) {
  return innkeep::guarded([&]() -> HRESULT {
    const auto& functions = entry().functions;
    if (indexFunc >= functions.size() || indexParam >= functions[indexFunc].params.size())
      return TYPE_E_ELEMENTNOTFOUND;
    // An empty list goes through the same helper as real custom data, so the caller's CUSTDATA is
    // filled in by the same code in both cases.
    return all_custom({}, pCustData);
  });
}

HRESULT TypeInfoObject::GetAllVarCustData(UINT, CUSTDATA*) { return TYPE_E_ELEMENTNOTFOUND; }

HRESULT TypeInfoObject::GetAllImplTypeCustData(UINT index, CUSTDATA* pCustData) {
  return innkeep::guarded([&]() -> HRESULT {
    if (index >= entry().impl_types.size()) return TYPE_E_ELEMENTNOTFOUND;
    return all_custom({}, pCustData);
  });
}

}  // namespace innkeep::typelib
