// Invoke from type information: find the member's function, turn the caller's VARIANTs into the
// declared parameter types, call the vtable slot through libffi, and hand back the [retval].
//
// The failing HRESULT of the method itself is returned as the result of Invoke, unchanged and
// without an EXCEPINFO: the servers of this system offer no rich error information, and that is
// what a dual interface answers then. A successful call answers S_OK.
#include <ffi.h>

#include <new>
#include <optional>
#include <vector>

#include "dispatch_members.h"

namespace innkeep {
namespace {

using dispatch::function_description;
using dispatch::reference;
using dispatch::type_attributes;

// VARIANT by value: 24 bytes, which the calling convention passes in memory whatever its members.
ffi_type* variant_elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
ffi_type ffi_type_variant = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT, variant_elements};

ffi_type* scalar_ffi_type(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL: return &ffi_type_sint16;
    case VT_UI2: return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT: return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT: return &ffi_type_uint32;
    case VT_I8:
    case VT_CY: return &ffi_type_sint64;
    case VT_UI8: return &ffi_type_uint64;
    case VT_R4: return &ffi_type_float;
    case VT_R8:
    case VT_DATE: return &ffi_type_double;
    case VT_BSTR: return &ffi_type_pointer;
    default: return nullptr;
  }
}

// How a parameter travels to the method.
struct parameter_type {
  enum class form { value, variant_value, interface_value, pointer } how = form::value;
  VARTYPE vt = VT_EMPTY;  // value: its type; pointer: the type pointed to
  GUID iid = IID_IUnknown;  // for interface pointers, by value or pointed to
  bool is_interface = false;
};

// Follows aliases and enums of a user-defined type down to a variant type or an interface.
HRESULT resolve_user_type(ITypeInfo* owner, HREFTYPE ref, parameter_type& out, int depth = 0) {
  if (depth > 8) return DISP_E_BADVARTYPE;
  reference<ITypeInfo> target;
  if (HRESULT hr = owner->GetRefTypeInfo(ref, target.out()); FAILED(hr)) return hr;
  type_attributes attr;
  if (HRESULT hr = attr.load(target.get()); FAILED(hr)) return hr;
  switch (attr->typekind) {
    case TKIND_ENUM:
      out.vt = VT_I4;
      return S_OK;
    case TKIND_ALIAS:
      if (attr->tdescAlias.vt == VT_USERDEFINED) {
        return resolve_user_type(target.get(), attr->tdescAlias.hreftype, out, depth + 1);
      }
      if (!scalar_ffi_type(attr->tdescAlias.vt) && attr->tdescAlias.vt != VT_VARIANT) return DISP_E_BADVARTYPE;
      out.vt = attr->tdescAlias.vt;
      return S_OK;
    case TKIND_INTERFACE:
    case TKIND_DISPATCH:
      out.is_interface = true;
      out.iid = attr->guid;
      out.vt = attr->typekind == TKIND_DISPATCH || (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE))
                   ? VT_DISPATCH
                   : VT_UNKNOWN;
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

HRESULT classify(ITypeInfo* owner, const TYPEDESC& type, parameter_type& out) {
  using form = parameter_type::form;
  switch (type.vt) {
    case VT_VARIANT:
      out.how = form::variant_value;
      out.vt = VT_VARIANT;
      return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      out.how = form::interface_value;
      out.vt = type.vt;
      out.iid = type.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
      out.is_interface = true;
      return S_OK;
    case VT_USERDEFINED: {
      if (HRESULT hr = resolve_user_type(owner, type.hreftype, out); FAILED(hr)) return hr;
      if (out.is_interface) return DISP_E_BADVARTYPE;  // an interface is passed by pointer only
      out.how = out.vt == VT_VARIANT ? form::variant_value : form::value;
      return S_OK;
    }
    case VT_PTR: {
      if (!type.lptdesc) return DISP_E_BADVARTYPE;
      const TYPEDESC& pointee = *type.lptdesc;
      if (pointee.vt == VT_USERDEFINED) {
        if (HRESULT hr = resolve_user_type(owner, pointee.hreftype, out); FAILED(hr)) return hr;
        out.how = out.is_interface ? form::interface_value : form::pointer;
        return S_OK;
      }
      if (pointee.vt == VT_PTR) {
        // A pointer to an interface pointer: an [out] interface.
        if (!pointee.lptdesc || pointee.lptdesc->vt != VT_USERDEFINED) return DISP_E_BADVARTYPE;
        if (HRESULT hr = resolve_user_type(owner, pointee.lptdesc->hreftype, out); FAILED(hr)) return hr;
        if (!out.is_interface) return DISP_E_BADVARTYPE;
        out.how = form::pointer;
        return S_OK;
      }
      if (pointee.vt != VT_VARIANT && pointee.vt != VT_DISPATCH && pointee.vt != VT_UNKNOWN &&
          !scalar_ffi_type(pointee.vt)) {
        return DISP_E_BADVARTYPE;
      }
      out.how = form::pointer;
      out.vt = pointee.vt;
      out.is_interface = pointee.vt == VT_DISPATCH || pointee.vt == VT_UNKNOWN;
      out.iid = pointee.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
      return S_OK;
    }
    default:
      if (!scalar_ffi_type(type.vt)) return DISP_E_BADVARTYPE;
      out.how = form::value;
      out.vt = type.vt;
      return S_OK;
  }
}

bool is_missing_marker(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The caller's value behind any VT_BYREF|VT_VARIANT indirection.
const VARIANT& without_variant_reference(const VARIANT& v) {
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
}

// One argument as passed: the storage it lives in while the call runs, and what it owns.
struct argument {
  parameter_type type;
  VARIANT value{};  // a coerced value, a copy of a VARIANT, or a [retval]'s storage
  void* pointer = nullptr;  // what a pointer or interface argument passes
  bool owns_value = false;
  bool owns_interface = false;
  bool is_retval = false;

  argument() = default;
  argument(const argument&) = delete;
  argument& operator=(const argument&) = delete;
  ~argument() {
    if (owns_value) VariantClear(&value);
    if (owns_interface && pointer) static_cast<IUnknown*>(pointer)->Release();
  }

  void* ffi_value() {
    switch (type.how) {
      case parameter_type::form::value: return &value.llVal;
      case parameter_type::form::variant_value: return &value;
      default: return &pointer;
    }
  }
  ffi_type* ffi() const {
    switch (type.how) {
      case parameter_type::form::value: return scalar_ffi_type(type.vt);
      case parameter_type::form::variant_value: return &ffi_type_variant;
      default: return &ffi_type_pointer;
    }
  }
};

HRESULT prepare_interface(argument& arg, const VARIANT& source) {
  const VARIANT& v = without_variant_reference(source);
  IUnknown* given;
  switch (v.vt) {
    case VT_UNKNOWN:
    case VT_DISPATCH: given = v.punkVal; break;
    case VT_BYREF | VT_UNKNOWN:
    case VT_BYREF | VT_DISPATCH: given = v.ppunkVal ? *v.ppunkVal : nullptr; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  arg.pointer = nullptr;
  if (!given) return S_OK;
  if (FAILED(given->QueryInterface(arg.type.iid, &arg.pointer))) return DISP_E_TYPEMISMATCH;
  arg.owns_interface = true;
  return S_OK;
}

HRESULT prepare_pointer(argument& arg, VARIANT& source) {
  if (arg.type.vt == VT_VARIANT) {
    arg.pointer = source.vt == (VT_BYREF | VT_VARIANT) ? source.pvarVal : &source;
    return arg.pointer ? S_OK : DISP_E_TYPEMISMATCH;
  }
  VARIANT& v = source.vt == (VT_BYREF | VT_VARIANT) && source.pvarVal ? *source.pvarVal : source;
  bool matches = v.vt == (VT_BYREF | arg.type.vt) ||
                 (arg.type.is_interface && (v.vt == (VT_BYREF | VT_UNKNOWN) || v.vt == (VT_BYREF | VT_DISPATCH)));
  if (!matches || !v.byref) return DISP_E_TYPEMISMATCH;
  arg.pointer = v.byref;
  return S_OK;
}

HRESULT prepare_value(argument& arg, const VARIANT& source) {
  if (arg.type.how == parameter_type::form::variant_value) {
    arg.value = without_variant_reference(source);  // the method borrows the caller's value
    return S_OK;
  }
  HRESULT hr = VariantChangeType(&arg.value, &source, 0, arg.type.vt);
  if (FAILED(hr)) return hr;
  arg.owns_value = true;
  return S_OK;
}

HRESULT prepare_default(argument& arg, const PARAMDESC& desc) {
  if (arg.type.how == parameter_type::form::variant_value) {
    arg.value.vt = VT_ERROR;
    arg.value.scode = DISP_E_PARAMNOTFOUND;
    if ((desc.wParamFlags & PARAMFLAG_FHASDEFAULT) && desc.pparamdescex) {
      arg.value = desc.pparamdescex->varDefaultValue;
    }
    return S_OK;
  }
  if (arg.type.how == parameter_type::form::value && (desc.wParamFlags & PARAMFLAG_FHASDEFAULT) && desc.pparamdescex) {
    return prepare_value(arg, desc.pparamdescex->varDefaultValue);
  }
  return DISP_E_PARAMNOTOPTIONAL;
}

void prepare_retval(argument& arg) {
  arg.is_retval = true;
  arg.pointer = arg.type.vt == VT_VARIANT ? static_cast<void*>(&arg.value) : static_cast<void*>(&arg.value.llVal);
}

// Takes the [retval] out of its storage into the caller's result (or frees it).
void deliver_retval(argument& arg, VARIANT* result) {
  if (arg.type.vt != VT_VARIANT) arg.value.vt = arg.type.vt;
  if (result) {
    *result = arg.value;
  } else {
    VariantClear(&arg.value);
  }
  VariantInit(&arg.value);
}

bool kind_requested(INVOKEKIND kind, WORD flags) {
  switch (kind) {
    case INVOKE_FUNC: return flags & DISPATCH_METHOD;
    case INVOKE_PROPERTYGET: return flags & DISPATCH_PROPERTYGET;
    case INVOKE_PROPERTYPUT: return flags & DISPATCH_PROPERTYPUT;
    case INVOKE_PROPERTYPUTREF: return flags & DISPATCH_PROPERTYPUTREF;
  }
  return false;
}

HRESULT find_function(ITypeInfo* vtable_info, DISPID member, WORD flags, function_description& found) {
  HRESULT hr = dispatch::for_each_function(vtable_info, [&](function_description& desc) {
    if (desc->memid != member || !kind_requested(desc->invkind, flags)) return true;
    found = std::move(desc);
    return false;
  });
  if (FAILED(hr)) return hr;
  return found ? S_OK : DISP_E_MEMBERNOTFOUND;
}

// The vtable entry of the function, checked against the interface's vtable size.
HRESULT vtable_entry(const function_description& desc, void* object, void (*&entry)()) {
  if (desc->funckind != FUNC_PUREVIRTUAL && desc->funckind != FUNC_VIRTUAL) return DISP_E_MEMBERNOTFOUND;
  type_attributes attr;
  if (HRESULT hr = attr.load(desc.owner()); FAILED(hr)) return hr;
  SHORT offset = desc->oVft;
  if (offset < 0 || offset % static_cast<SHORT>(sizeof(void*)) != 0 || offset >= attr->cbSizeVft) {
    return TYPE_E_INVDATAREAD;
  }
  void** vtable = *static_cast<void***>(object);
  entry = reinterpret_cast<void (*)()>(vtable[offset / static_cast<SHORT>(sizeof(void*))]);
  return S_OK;
}

class invocation {
 public:
  invocation(const function_description& desc, DISPPARAMS& params, UINT* arg_err)
      : desc_(desc), params_(params), arg_err_(arg_err) {}

  HRESULT prepare() {
    SHORT count = desc_->cParams;
    if (count < 0 || (count > 0 && !desc_->lprgelemdescParam)) return TYPE_E_INVDATAREAD;
    arguments_ = std::vector<argument>(static_cast<size_t>(count));
    // The parameters the caller supplies: all but the [retval] and the locale.
    std::vector<size_t> supplied;
    for (size_t i = 0; i < arguments_.size(); ++i) {
      const ELEMDESC& elem = desc_->lprgelemdescParam[i];
      if (HRESULT hr = classify(desc_.owner(), elem.tdesc, arguments_[i].type); FAILED(hr)) return hr;
      USHORT pflags = elem.paramdesc.wParamFlags;
      if ((pflags & PARAMFLAG_FRETVAL) && i + 1 == arguments_.size()) {
        if (arguments_[i].type.how != parameter_type::form::pointer) return DISP_E_BADVARTYPE;
        prepare_retval(arguments_[i]);
      } else if (pflags & PARAMFLAG_FLCID) {
        if (arguments_[i].type.how != parameter_type::form::value) return DISP_E_BADVARTYPE;
        arguments_[i].value.lVal = static_cast<LONG>(LOCALE_USER_DEFAULT);
      } else {
        supplied.push_back(i);
      }
    }
    return bind(supplied);
  }

  HRESULT call(void* object, void (*entry)(), VARIANT* result) {
    std::vector<ffi_type*> types{&ffi_type_pointer};
    std::vector<void*> values{&object};
    for (argument& arg : arguments_) {
      types.push_back(arg.ffi());
      values.push_back(arg.ffi_value());
    }
    VARTYPE return_vt = desc_->elemdescFunc.tdesc.vt;
    ffi_type* return_type = return_vt == VT_VOID ? &ffi_type_void : scalar_ffi_type(return_vt);
    if (!return_type) return DISP_E_BADVARTYPE;
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()), return_type, types.data()) != FFI_OK) {
      return E_UNEXPECTED;
    }
    union {
      ffi_arg integer;
      double real;
      float single;
      void* pointer;
    } returned{};
    ffi_call(&cif, entry, &returned, values.data());

    HRESULT outcome = S_OK;
    if (return_vt == VT_HRESULT) {
      outcome = static_cast<HRESULT>(static_cast<int32_t>(returned.integer));
    } else if (return_vt != VT_VOID && result) {
      VariantInit(result);
      result->vt = return_vt;
      if (return_vt == VT_R4) {
        result->fltVal = returned.single;
      } else if (return_vt == VT_R8 || return_vt == VT_DATE) {
        result->dblVal = returned.real;
      } else {
        result->ullVal = static_cast<ULONGLONG>(returned.integer);
        if (return_type->size < sizeof(ULONGLONG)) result->ullVal &= (ULONGLONG{1} << (8 * return_type->size)) - 1;
      }
    }
    for (argument& arg : arguments_) {
      if (!arg.is_retval) continue;
      if (FAILED(outcome)) {
        deliver_retval(arg, nullptr);
      } else {
        deliver_retval(arg, result);
      }
    }
    return FAILED(outcome) ? outcome : S_OK;
  }

 private:
  HRESULT fail_argument(HRESULT hr, UINT rgvarg_index) {
    if (arg_err_) *arg_err_ = rgvarg_index;
    return hr;
  }

  // Matches the caller's positional and named arguments to the parameters.
  HRESULT bind(const std::vector<size_t>& supplied) {
    UINT named = params_.cNamedArgs;
    UINT positional = params_.cArgs - named;
    bool put = desc_->invkind == INVOKE_PROPERTYPUT || desc_->invkind == INVOKE_PROPERTYPUTREF;
    if (put) {
      // The new value of a property travels as the named argument DISPID_PROPERTYPUT.
      bool named_value = false;
      for (UINT i = 0; i < named; ++i) named_value = named_value || params_.rgdispidNamedArgs[i] == DISPID_PROPERTYPUT;
      if (!named_value) return DISP_E_PARAMNOTFOUND;
      if (supplied.empty()) return DISP_E_BADPARAMCOUNT;
    }
    size_t ordinary = put ? supplied.size() - 1 : supplied.size();  // the put's value is named
    if (positional > ordinary) return DISP_E_BADPARAMCOUNT;

    std::vector<std::optional<UINT>> source(supplied.size());  // index into rgvarg
    for (UINT j = 0; j < positional; ++j) source[j] = params_.cArgs - 1 - j;
    for (UINT i = 0; i < named; ++i) {
      DISPID id = params_.rgdispidNamedArgs[i];
      size_t slot;
      if (id == DISPID_PROPERTYPUT && put) {
        slot = supplied.size() - 1;
      } else if (id >= 0 && static_cast<size_t>(id) < ordinary) {
        slot = static_cast<size_t>(id);
      } else {
        return fail_argument(DISP_E_PARAMNOTFOUND, i);
      }
      if (source[slot]) return fail_argument(DISP_E_PARAMNOTFOUND, i);  // given twice
      source[slot] = i;
    }

    for (size_t s = 0; s < supplied.size(); ++s) {
      argument& arg = arguments_[supplied[s]];
      const PARAMDESC& desc = desc_->lprgelemdescParam[supplied[s]].paramdesc;
      bool optional = desc.wParamFlags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
      if (!source[s]) {
        if (!optional) return named == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
        if (HRESULT hr = prepare_default(arg, desc); FAILED(hr)) return hr;
        continue;
      }
      UINT index = *source[s];
      VARIANT& given = params_.rgvarg[index];
      if (is_missing_marker(given) && arg.type.how != parameter_type::form::variant_value) {
        if (!optional) return fail_argument(DISP_E_PARAMNOTOPTIONAL, index);
        if (HRESULT hr = prepare_default(arg, desc); FAILED(hr)) return fail_argument(hr, index);
        continue;
      }
      HRESULT hr;
      switch (arg.type.how) {
        case parameter_type::form::interface_value: hr = prepare_interface(arg, given); break;
        case parameter_type::form::pointer: hr = prepare_pointer(arg, given); break;
        default: hr = prepare_value(arg, given); break;
      }
      if (FAILED(hr)) return fail_argument(hr, index);
    }
    return S_OK;
  }

  const function_description& desc_;
  DISPPARAMS& params_;
  UINT* arg_err_;
  std::vector<argument> arguments_;
};

}  // namespace

HRESULT dispatch_invoke(ITypeInfo* type_info, void* this_interface, DISPID member, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO*, UINT* arg_err) {
  if (!type_info || !this_interface || !params) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
      (params->cNamedArgs && !params->rgdispidNamedArgs)) {
    return E_INVALIDARG;
  }
  try {
    reference<ITypeInfo> vtable_info;
    if (HRESULT hr = dispatch::vtable_type(type_info, vtable_info); FAILED(hr)) return hr;
    function_description desc;
    if (HRESULT hr = find_function(vtable_info.get(), member, flags, desc); FAILED(hr)) return hr;
    void (*entry)() = nullptr;
    if (HRESULT hr = vtable_entry(desc, this_interface, entry); FAILED(hr)) return hr;
    invocation call(desc, *params, arg_err);
    if (HRESULT hr = call.prepare(); FAILED(hr)) return hr;
    return call.call(this_interface, entry, result);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace innkeep

PLATFORM_C HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                              VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) {
  return innkeep::dispatch_invoke(ptinfo, _this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}
