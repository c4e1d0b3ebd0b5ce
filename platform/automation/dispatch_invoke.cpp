// Invoke from type information: find the member's function, turn the caller's VARIANTs into the
// declared parameter types, call the vtable slot (in registers when every argument fits them,
// else through libffi), and hand back the [retval].
//
// The failing HRESULT of the method itself is returned as the result of Invoke, unchanged and
// without an EXCEPINFO: the servers of this system offer no rich error information, and that is
// what a dual interface answers then. A successful call answers S_OK.
//
// The platform's own type information keeps its functions and their call plans in a table
// (dispatch_table.h); any other type information is walked, and the function planned, per call.
// Both then bind the arguments and make the call the same way.
#include <innkeep/entry_guard.h>

#include <cstddef>
#include <memory_resource>
#include <new>
#include <optional>
#include <vector>

#include <innkeep/internal/dispatch_plan.h>
#include "dispatch_members.h"
#include "dispatch_register_call.h"
#include "dispatch_table.h"

namespace innkeep {
namespace {

using dispatch::call_plan;
using dispatch::function_description;
using dispatch::parameter_type;

bool is_missing_marker(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The caller's value behind any VT_BYREF|VT_VARIANT indirection.
const VARIANT& without_variant_reference(const VARIANT& v) {
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
}

// One argument as passed: the storage it lives in while the call runs, and what it owns.
struct argument {
  parameter_type type;
  VARIANT value{};          // a coerced value, a copy of a VARIANT, or a [retval]'s storage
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
  const VARIANT& given = without_variant_reference(source);
  // The method borrows the caller's value when it is already of the declared type: an [in]
  // text is not the method's to free, so copying it would only cost an allocation.
  if (arg.type.how == parameter_type::form::variant_value || given.vt == arg.type.vt) {
    arg.value = given;
    return S_OK;
  }
  HRESULT hr = VariantChangeType(&arg.value, &given, 0, arg.type.vt);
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

HRESULT find_function(ITypeInfo* vtable_info, DISPID member, WORD flags, function_description& found) {
  HRESULT hr = dispatch::for_each_function(vtable_info, [&](function_description& desc) {
    if (desc->memid != member || !dispatch::kind_requested(desc->invkind, flags)) return true;
    found = std::move(desc);
    return false;
  });
  if (FAILED(hr)) return hr;
  return found ? S_OK : DISP_E_MEMBERNOTFOUND;
}

// One call of a planned function with the caller's arguments. What it keeps while the call runs
// lives in a buffer of its own, so a call with a few parameters asks nothing of the heap.
class invocation {
 public:
  invocation(const FUNCDESC& desc, const call_plan& plan, DISPPARAMS& params, UINT* arg_err)
      : desc_(desc), plan_(plan), params_(params), arg_err_(arg_err), arguments_(plan.parameters.size(), &arena_) {}

  HRESULT prepare() {
    for (size_t i = 0; i < arguments_.size(); ++i) {
      const call_plan::parameter& parameter = plan_.parameters[i];
      argument& arg = arguments_[i];
      arg.type = parameter.type;
      switch (parameter.filled_by) {
        case call_plan::role::retval: prepare_retval(arg); break;
        case call_plan::role::locale: arg.value.lVal = static_cast<LONG>(LOCALE_USER_DEFAULT); break;
        case call_plan::role::supplied: break;
      }
    }
    return bind();
  }

  HRESULT call(void* object, VARIANT* result) {
    if (FAILED(plan_.deferred)) return plan_.deferred;
    void** vtable = *static_cast<void***>(object);
    auto entry = reinterpret_cast<void (*)()>(vtable[plan_.slot]);
    union {
      ffi_arg integer;
      double real;
      float single;
      void* pointer;
    } returned{};
    if (plan_.in_registers) {
      dispatch::RegisterWords words{reinterpret_cast<uintptr_t>(object)};
      for (size_t i = 0; i < arguments_.size(); ++i)
        words[i + 1] = dispatch::register_word(*plan_.ffi_types[i + 1], arguments_[i].ffi_value());
      returned.integer = static_cast<ffi_arg>(dispatch::call_in_registers(entry, words));
    } else {
      std::pmr::vector<void*> values(&arena_);
      values.reserve(arguments_.size() + 1);
      values.push_back(&object);
      for (argument& arg : arguments_) values.push_back(arg.ffi_value());
      ffi_call(&plan_.cif, entry, &returned, values.data());
    }

    VARTYPE return_vt = plan_.return_vt;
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
        size_t size = plan_.return_type->size;
        if (size < sizeof(ULONGLONG)) result->ullVal &= (ULONGLONG{1} << (8 * size)) - 1;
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
  HRESULT bind() {
    const std::vector<size_t>& supplied = plan_.supplied;
    UINT named = params_.cNamedArgs;
    UINT positional = params_.cArgs - named;
    bool put = desc_.invkind == INVOKE_PROPERTYPUT || desc_.invkind == INVOKE_PROPERTYPUTREF;
    if (put) {
      // The new value of a property travels as the named argument DISPID_PROPERTYPUT.
      bool named_value = false;
      for (UINT i = 0; i < named; ++i) named_value = named_value || params_.rgdispidNamedArgs[i] == DISPID_PROPERTYPUT;
      if (!named_value) return DISP_E_PARAMNOTFOUND;
      if (supplied.empty()) return DISP_E_BADPARAMCOUNT;
    }
    size_t ordinary = put ? supplied.size() - 1 : supplied.size();  // the put's value is named
    if (positional > ordinary) return DISP_E_BADPARAMCOUNT;

    std::pmr::vector<std::optional<UINT>> source(supplied.size(), &arena_);  // index into rgvarg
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
      const PARAMDESC& desc = desc_.lprgelemdescParam[supplied[s]].paramdesc;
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

  const FUNCDESC& desc_;
  const call_plan& plan_;
  DISPPARAMS& params_;
  UINT* arg_err_;
  alignas(std::max_align_t) std::byte buffer_[1024];
  std::pmr::monotonic_buffer_resource arena_{buffer_, sizeof(buffer_)};
  std::pmr::vector<argument> arguments_;
};

HRESULT run(const FUNCDESC& desc, const call_plan& plan, void* object, DISPPARAMS& params, VARIANT* result,
            UINT* arg_err) {
  invocation call(desc, plan, params, arg_err);
  if (HRESULT hr = call.prepare(); FAILED(hr)) return hr;
  return call.call(object, result);
}

// The function of the platform's own type information and its plan, from the type's table.
// False when the table does not settle the call: the member is inherited or absent, or its
// plan could not be made; walking the type then finds it, or reports why not.
bool find_in_table(dispatch::table& table, DISPID member, WORD flags, const FUNCDESC*& desc, const call_plan*& plan) {
  std::vector<dispatch::table::member>* members = table.members();
  if (!members) return false;
  for (dispatch::table::member& function : *members) {
    if (function.desc().memid != member || !dispatch::kind_requested(function.desc().invkind, flags)) continue;
    desc = &function.desc();
    plan = table.plan(function);
    return plan != nullptr;
  }
  return false;
}

HRESULT invoke_by_walking(ITypeInfo* type_info, void* object, DISPID member, WORD flags, DISPPARAMS& params,
                          VARIANT* result, UINT* arg_err) {
  ComPtr<ITypeInfo> vtable_info;
  if (HRESULT hr = dispatch::vtable_type(type_info, vtable_info); FAILED(hr)) return hr;
  function_description desc;
  if (HRESULT hr = find_function(vtable_info.Get(), member, flags, desc); FAILED(hr)) return hr;
  call_plan plan;
  if (HRESULT hr = dispatch::make_call_plan(desc.owner(), *desc, plan); FAILED(hr)) return hr;
  return run(*desc, plan, object, params, result, arg_err);
}

}  // namespace

HRESULT dispatch_invoke(ITypeInfo* type_info, void* this_interface, DISPID member, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO*, UINT* arg_err) {
  if (!type_info || !this_interface || !params) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
      (params->cNamedArgs && !params->rgdispidNamedArgs)) {
    return E_INVALIDARG;
  }
  return guarded([&]() -> HRESULT {
    ComPtr<dispatch::IDispatchTableSource> source;
    if (dispatch::table* table = dispatch::table_of(type_info, source)) {
      const FUNCDESC* desc = nullptr;
      const call_plan* plan = nullptr;
      if (find_in_table(*table, member, flags, desc, plan)) {
        return run(*desc, *plan, this_interface, *params, result, arg_err);
      }
    }
    return invoke_by_walking(type_info, this_interface, member, flags, *params, result, arg_err);
  });
}

}  // namespace innkeep

PLATFORM_C HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                              VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) {
  return innkeep::dispatch_invoke(ptinfo, _this, dispidMember, wFlags, pparams, pvarResult, pexcepinfo, puArgErr);
}
