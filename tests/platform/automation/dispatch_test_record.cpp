/*
 * Answers late-bound calls on a COM object from type information built in memory. TestRecord hands
 * its IDispatch lookups and calls, along with its ITypeInfo, to DispGetIDsOfNames and DispInvoke,
 * which reach the vtable methods through the slots and types that TestRecordTypeInfo reports. The
 * functions_ table feeds both GetFuncDesc and GetNames, and its order must follow the vtable of
 * ITestRecord. Neither class deletes itself when its count falls, so whoever creates an object
 * also ends its life.
 */
#include "dispatch_test_record.h"

namespace innkeep::test {
namespace {

// The result keeps the address of target, so target must outlive it. The constructor passes
// members, not temporaries, for this reason.
TYPEDESC pointer_to(TYPEDESC* target) {
  TYPEDESC t{};
  t.lptdesc = target;
  t.vt = VT_PTR;
  return t;
}

TYPEDESC plain(VARTYPE vt) {
  TYPEDESC t{};
  t.vt = vt;
  return t;
}

constexpr HREFTYPE record_ref = 1, interface_side_ref = 2;
constexpr USHORT in = PARAMFLAG_FIN, out_retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
// Must equal the number of rows in functions_: GetTypeAttr reports this constant, while
// GetFuncDesc checks its index against the table.
constexpr WORD function_count = 11;
// IDispatch's seven slots come first, so with 8-byte pointers this is (7 + 11) * 8 = 144.
constexpr WORD vtable_bytes = (7 + function_count) * sizeof(void*);

}  // namespace

// interface_side is kept without AddRef, so it must outlive this object.
TestRecordTypeInfo::TestRecordTypeInfo(TestRecordTypeInfo* interface_side) : interface_side_(interface_side) {
  long_type_ = plain(VT_I4);
  bstr_type_ = plain(VT_BSTR);
  double_type_ = plain(VT_R8);
  record_type_ = plain(VT_USERDEFINED);
  // Set after the assignment above, which replaces the whole TYPEDESC. GetRefTypeInfo resolves
  // this handle.
  record_type_.hreftype = record_ref;
  // Needed before functions_ is filled: the Partner put row copies this value, while the get row
  // points to it for one more level of indirection.
  record_pointer_type_ = pointer_to(&record_type_);
  // A row's index decides its vtable slot, so rows can't be reordered freely: Combine, at index 4,
  // gets slot 7 + 4 = 11. Put rows leave the parameter name null, which is where GetNames stops.
  functions_ = {
      {dispid_name, INVOKE_PROPERTYGET, u"Name", {{u"pName", pointer_to(&bstr_type_), out_retval}}},
      {dispid_name, INVOKE_PROPERTYPUT, u"Name", {{nullptr, plain(VT_BSTR), in}}},
      {dispid_count, INVOKE_PROPERTYGET, u"Count", {{u"pCount", pointer_to(&long_type_), out_retval}}},
      {dispid_count, INVOKE_PROPERTYPUT, u"Count", {{nullptr, plain(VT_I4), in}}},
      {dispid_combine,
       INVOKE_FUNC,
       u"Combine",
       {{u"prefix", plain(VT_BSTR), in},
        {u"times", plain(VT_I4), in},
        {u"result", pointer_to(&bstr_type_), out_retval}}},
      {dispid_bump,
       INVOKE_FUNC,
       u"Bump",
       {{u"value", pointer_to(&long_type_), PARAMFLAG_FIN | PARAMFLAG_FOUT},
        {u"step", plain(VT_VARIANT), PARAMFLAG_FIN | PARAMFLAG_FOPT}}},
      {dispid_fail, INVOKE_FUNC, u"Fail", {{u"code", plain(VT_I4), in}}},
      {dispid_scale,
       INVOKE_FUNC,
       u"Scale",
       {{u"factor", plain(VT_R8), in},
        {u"negate", plain(VT_BOOL), in},
        {u"result", pointer_to(&double_type_), out_retval}}},
      {dispid_partner, INVOKE_PROPERTYGET, u"Partner", {{u"pPartner", pointer_to(&record_pointer_type_), out_retval}}},
      {dispid_partner, INVOKE_PROPERTYPUT, u"Partner", {{nullptr, record_pointer_type_, in}}},
      {dispid_pack,
       INVOKE_FUNC,
       u"Pack",
       {{u"small", plain(VT_I2), in},
        {u"octet", plain(VT_UI1), in},
        {u"flag", plain(VT_BOOL), in},
        {u"wide", plain(VT_I4), in},
        {u"result", pointer_to(&bstr_type_), out_retval}}},
  };
}

HRESULT TestRecordTypeInfo::QueryInterface(REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
    *object = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TestRecordTypeInfo::Release() { return --references_; }

HRESULT TestRecordTypeInfo::GetTypeAttr(TYPEATTR** attr) {
  auto* made = new TYPEATTR{};
  made->guid = IID_ITestRecord;
  made->typekind = interface_side_ ? TKIND_DISPATCH : TKIND_INTERFACE;
  made->cFuncs = function_count;
  made->cImplTypes = 1;  // IDispatch, which this description cannot resolve
  made->cbSizeVft = vtable_bytes;
  made->wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  made->memidConstructor = made->memidDestructor = MEMBERID_NIL;
  *attr = made;
  // Paired with the decrement in ReleaseTypeAttr; GetFuncDesc and ReleaseFuncDesc share the same
  // counter.
  ++outstanding_;
  return S_OK;
}

void TestRecordTypeInfo::ReleaseTypeAttr(TYPEATTR* attr) {
  delete attr;
  --outstanding_;
}

// Builds a new descriptor on each call, which the caller returns through ReleaseFuncDesc. An index
// past the table fails without touching desc or the counter.
HRESULT TestRecordTypeInfo::GetFuncDesc(UINT index, FUNCDESC** desc) {
  if (index >= functions_.size()) return TYPE_E_ELEMENTNOTFOUND;
  const function& f = functions_[index];
  auto* made = new FUNCDESC{};
  made->memid = f.memid;
  made->funckind = interface_side_ ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
  made->invkind = f.kind;
  made->callconv = CC_STDCALL;
  made->cParams = static_cast<SHORT>(f.parameters.size());
  // Byte offset, not slot number: index 4 with 8-byte pointers gives 11 * 8 = 88.
  made->oVft = static_cast<SHORT>((7 + index) * sizeof(void*));
  made->elemdescFunc.tdesc = plain(VT_HRESULT);
  made->lprgelemdescParam = new ELEMDESC[f.parameters.size()]{};
  for (size_t i = 0; i < f.parameters.size(); ++i) {
    made->lprgelemdescParam[i].tdesc = f.parameters[i].type;
    made->lprgelemdescParam[i].paramdesc.wParamFlags = f.parameters[i].flags;
    // cParamsOpt starts at zero from the value initialization; Bump ends with 1 because of step.
    if (f.parameters[i].flags & PARAMFLAG_FOPT) ++made->cParamsOpt;
  }
  *desc = made;
  ++outstanding_;
  return S_OK;
}

void TestRecordTypeInfo::ReleaseFuncDesc(FUNCDESC* desc) {
  // The parameter array is a separate allocation and must go first, while desc can still be read.
  delete[] desc->lprgelemdescParam;
  delete desc;
  --outstanding_;
}

// Uses the first row with this memid, so a property answers from its get row: dispid_name with
// room for two gives "Name" and "pName". The caller owns the strings and frees them.
HRESULT TestRecordTypeInfo::GetNames(MEMBERID memid, BSTR* names, UINT capacity, UINT* count) {
  for (const function& f : functions_) {
    if (f.memid != memid) continue;
    UINT n = 0;
    if (n < capacity) names[n++] = SysAllocString(f.name);
    for (const parameter& p : f.parameters) {
      if (!p.name || n >= capacity) break;
      names[n++] = SysAllocString(p.name);
    }
    *count = n;
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TestRecordTypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
  // Index -1 arrives as the largest UINT. Only an object that was given an interface side has an
  // answer.
  if (index != static_cast<UINT>(-1) || !interface_side_) return TYPE_E_ELEMENTNOTFOUND;
  *ref = interface_side_ref;
  return S_OK;
}

HRESULT TestRecordTypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  // On the interface side interface_side_ is null, so interface_side_ref ends in the not-found
  // return below.
  ITypeInfo* found = ref == record_ref ? this : ref == interface_side_ref ? interface_side_ : nullptr;
  if (!found) return TYPE_E_ELEMENTNOTFOUND;
  found->AddRef();
  *info = found;
  return S_OK;
}

TestRecord::~TestRecord() {
  if (partner) partner->Release();
  // Balances the AddRef in the constructor, so the type info must still be alive when the record
  // is destroyed.
  type_info_->Release();
}

HRESULT TestRecord::QueryInterface(REFIID iid, void** object) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITestRecord) {
    *object = static_cast<ITestRecord*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TestRecord::Release() { return --references_; }

HRESULT TestRecord::GetTypeInfoCount(UINT* infos) {
  *infos = 1;
  return S_OK;
}

HRESULT TestRecord::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (index != 0) return DISP_E_BADINDEX;
  type_info_->AddRef();
  *info = type_info_;
  return S_OK;
}

HRESULT TestRecord::GetIDsOfNames(REFIID, LPOLESTR* names, UINT names_count, LCID, DISPID* ids) {
  return DispGetIDsOfNames(type_info_, names, names_count, ids);
}

HRESULT TestRecord::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* arg_err) {
  // The cast matters: DispInvoke takes an untyped pointer and calls through its vtable, which must
  // be the one the oVft offsets describe.
  return DispInvoke(static_cast<ITestRecord*>(this), type_info_, member, flags, params, result, exception, arg_err);
}

HRESULT TestRecord::get_Name(BSTR* value) {
  ++calls;
  *value = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  return S_OK;
}

HRESULT TestRecord::put_Name(BSTR value) {
  ++calls;
  // A null BSTR counts as an empty string: SysStringLen gives 0, and the literal keeps assign from
  // getting a null pointer. Using the length also keeps embedded nulls.
  name.assign(value ? value : u"", SysStringLen(value));
  return S_OK;
}

HRESULT TestRecord::get_Count(LONG* value) {
  ++calls;
  *value = count;
  return S_OK;
}

HRESULT TestRecord::put_Count(LONG value) {
  ++calls;
  count = value;
  return S_OK;
}

HRESULT TestRecord::Combine(BSTR prefix, LONG times, BSTR* result) {
  ++calls;
  // Leaves result unset, though the call has already been counted.
  if (times < 0) return E_INVALIDARG;
  std::u16string text;
  // "ab" with times 3 gives "ababab"; times 0 gives an empty string, not a failure.
  for (LONG i = 0; i < times; ++i) text.append(prefix ? prefix : u"", SysStringLen(prefix));
  *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

HRESULT TestRecord::Bump(LONG* value, VARIANT step) {
  ++calls;
  // Automation passes an omitted optional VARIANT as VT_ERROR with this code, and the step is then
  // 1.
  if (step.vt == VT_ERROR && step.scode == DISP_E_PARAMNOTFOUND) {
    *value += 1;
  } else if (step.vt == VT_I4) {
    *value += step.lVal;
  } else {
    // No coercion happens here: a VT_I2 step, for instance, is refused and value stays as it was.
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT TestRecord::Fail(LONG code) {
  ++calls;
  return static_cast<HRESULT>(code);
}

// With count 4, a factor of 1.5 and negate set, the result is -6.0.
HRESULT TestRecord::Scale(double factor, VARIANT_BOOL negate, double* result) {
  ++calls;
  *result = (negate ? -factor : factor) * count;
  return S_OK;
}

HRESULT TestRecord::get_Partner(ITestRecord** value) {
  ++calls;
  *value = partner;
  // The caller gets its own reference; with no partner it gets null and S_OK.
  if (partner) partner->AddRef();
  return S_OK;
}

HRESULT TestRecord::put_Partner(ITestRecord* value) {
  ++calls;
  // AddRef comes before Release so that setting the same partner again can't drop its count to
  // zero in between.
  if (value) value->AddRef();
  if (partner) partner->Release();
  partner = value;
  return S_OK;
}

// The numbers show sign and width as received: -2, 200, VARIANT_TRUE and 70000 give "-2 200 -1
// 70000", as VARIANT_TRUE is -1. The text is plain ASCII, so it can be widened character by
// character.
HRESULT TestRecord::Pack(SHORT small, BYTE octet, VARIANT_BOOL flag, LONG wide, BSTR* result) {
  ++calls;
  std::string text =
      std::to_string(small) + " " + std::to_string(octet) + " " + std::to_string(flag) + " " + std::to_string(wide);
  *result = SysAllocStringLen(std::u16string(text.begin(), text.end()).c_str(), static_cast<UINT>(text.size()));
  return S_OK;
}

}  // namespace innkeep::test
