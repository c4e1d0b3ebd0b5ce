/*
 * Turns the type description of one interface method into a plan for calling it: the vtable slot,
 * how each parameter is passed, which parameters the caller supplies, and a libffi description of
 * the whole call. make_call_plan finds the slot first, then classifies the parameters in
 * declaration order, following user-defined types to what they stand for, and settles the return
 * type last. A bad slot or parameter ends planning at once, whereas a return type that cannot be
 * called is noted in the plan and planning still succeeds.
 */
#include <innkeep/internal/dispatch_plan.h>

#include <algorithm>

#include "dispatch_members.h"
#include "dispatch_register_call.h"

namespace innkeep::dispatch {
namespace {

// VARIANT by value: 24 bytes, which the calling convention passes in memory whatever its members.
ffi_type* variant_elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
ffi_type ffi_type_variant = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT, variant_elements};

// Null means the type is not a plain scalar, and callers use that as their test of support.
// VARIANTs, interfaces and VT_VOID get null too, so they must be handled before or beside this
// call. VT_BOOL is a signed 16-bit value, VT_CY a 64-bit integer and VT_DATE a double.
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

ffi_type* parameter_ffi_type(const parameter_type& type) {
  switch (type.how) {
    case parameter_type::form::value: return scalar_ffi_type(type.vt);
    case parameter_type::form::variant_value: return &ffi_type_variant;
    default: return &ffi_type_pointer;
  }
}

// Follows aliases and enums of a user-defined type down to a variant type or an interface.
HRESULT resolve_user_type(ITypeInfo* owner, HREFTYPE ref, parameter_type& out, int depth = 0) {
  // Ends a cycle of aliases: the first call has depth 0, so at most nine types are opened before
  // the chain is refused.
  if (depth > 8) return DISP_E_BADVARTYPE;
  ComPtr<ITypeInfo> target;
  if (HRESULT hr = owner->GetRefTypeInfo(ref, &target); FAILED(hr)) return hr;
  type_attributes attr;
  if (HRESULT hr = attr.load(target.Get()); FAILED(hr)) return hr;
  switch (attr->typekind) {
    case TKIND_ENUM: out.vt = VT_I4; return S_OK;
    case TKIND_ALIAS:
      if (attr->tdescAlias.vt == VT_USERDEFINED) {
        // An HREFTYPE has meaning only within the type information that holds it, so the next step
        // resolves against the alias's own, not the original owner.
        return resolve_user_type(target.Get(), attr->tdescAlias.hreftype, out, depth + 1);
      }
      // An alias of a pointer, or of plain VT_DISPATCH or VT_UNKNOWN, is refused here because none
      // of them has a scalar type.
      if (!scalar_ffi_type(attr->tdescAlias.vt) && attr->tdescAlias.vt != VT_VARIANT) return DISP_E_BADVARTYPE;
      out.vt = attr->tdescAlias.vt;
      return S_OK;
    case TKIND_INTERFACE:
    case TKIND_DISPATCH:
      out.is_interface = true;
      out.iid = attr->guid;
      // Dual and dispatchable interfaces derive from IDispatch even when described as
      // TKIND_INTERFACE, so they count as VT_DISPATCH.
      out.vt = attr->typekind == TKIND_DISPATCH || (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE))
                   ? VT_DISPATCH
                   : VT_UNKNOWN;
      return S_OK;
    default: return DISP_E_BADVARTYPE;
  }
}

// Expects a freshly constructed `out`: the scalar and VARIANT paths leave is_interface and iid as
// they find them.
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
        // One pointer level is how an interface itself is passed, so it becomes an interface
        // value; a pointer to an enum or a scalar alias stays a pointer to storage.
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
      // VT_DISPATCH already means an interface pointer, so VT_PTR to VT_DISPATCH is an IDispatch**
      // and takes the pointer form, not interface_value.
      out.how = form::pointer;
      out.vt = pointee.vt;
      out.is_interface = pointee.vt == VT_DISPATCH || pointee.vt == VT_UNKNOWN;
      // Also set for scalar pointees, where it means nothing: read iid only when is_interface is
      // true.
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

// The vtable slot of the function, checked against the interface's vtable size.
HRESULT vtable_slot(ITypeInfo* owner, const FUNCDESC& desc, size_t& slot) {
  // A function reachable only through IDispatch, or a static one, has no vtable slot to call.
  if (desc.funckind != FUNC_PUREVIRTUAL && desc.funckind != FUNC_VIRTUAL) return DISP_E_MEMBERNOTFOUND;
  type_attributes attr;
  if (HRESULT hr = attr.load(owner); FAILED(hr)) return hr;
  SHORT offset = desc.oVft;
  // oVft is a byte offset. With 8-byte pointers and a vtable of 64 bytes, 56 gives slot 7, while
  // 60 is misaligned and 64 lies past the end.
  if (offset < 0 || offset % static_cast<SHORT>(sizeof(void*)) != 0 || offset >= attr->cbSizeVft) {
    return TYPE_E_INVDATAREAD;
  }
  slot = static_cast<size_t>(offset / static_cast<SHORT>(sizeof(void*)));
  return S_OK;
}

}  // namespace

// The plan must be new: supplied is appended to and deferred is written only on failure, so
// leftovers from an earlier plan would survive.
HRESULT make_call_plan(ITypeInfo* owner, const FUNCDESC& desc, call_plan& plan) {
  if (HRESULT hr = vtable_slot(owner, desc, plan.slot); FAILED(hr)) return hr;
  SHORT count = desc.cParams;
  if (count < 0 || (count > 0 && !desc.lprgelemdescParam)) return TYPE_E_INVDATAREAD;
  plan.parameters.resize(static_cast<size_t>(count));
  // The interface pointer is the hidden first argument, so parameters[i] is described by
  // ffi_types[i + 1].
  plan.ffi_types = {&ffi_type_pointer};
  for (size_t i = 0; i < plan.parameters.size(); ++i) {
    const ELEMDESC& elem = desc.lprgelemdescParam[i];
    call_plan::parameter& parameter = plan.parameters[i];
    if (HRESULT hr = classify(owner, elem.tdesc, parameter.type); FAILED(hr)) return hr;
    USHORT pflags = elem.paramdesc.wParamFlags;
    // Only the last parameter can be the return value; the flag on an earlier one is ignored.
    if ((pflags & PARAMFLAG_FRETVAL) && i + 1 == plan.parameters.size()) {
      if (parameter.type.how != parameter_type::form::pointer) return DISP_E_BADVARTYPE;
      parameter.filled_by = call_plan::role::retval;
    } else if (pflags & PARAMFLAG_FLCID) {
      if (parameter.type.how != parameter_type::form::value) return DISP_E_BADVARTYPE;
      parameter.filled_by = call_plan::role::locale;
    } else {
      // Holds indexes into parameters, in declaration order. For (value, locale, retval) it ends
      // up as {0}.
      plan.supplied.push_back(i);
    }
    plan.ffi_types.push_back(parameter_ffi_type(parameter.type));
  }
  plan.return_vt = desc.elemdescFunc.tdesc.vt;
  plan.return_type = plan.return_vt == VT_VOID ? &ffi_type_void : scalar_ffi_type(plan.return_vt);
  // The prepared cif keeps the address of the ffi_types buffer, so that vector must not grow or be
  // replaced while the cif is in use.
  if (!plan.return_type) {
    plan.deferred = DISP_E_BADVARTYPE;
  } else if (ffi_prep_cif(&plan.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(plan.ffi_types.size()), plan.return_type,
                          plan.ffi_types.data()) != FFI_OK) {
    plan.deferred = E_UNEXPECTED;
  }
  // With six registers, the interface pointer leaves room for five parameters; a sixth, a
  // floating-point one or a VARIANT by value makes this false. Where kRegisterArguments is 0 it is
  // false for every method, since ffi_types has at least one entry.
  plan.in_registers = plan.return_vt == VT_HRESULT && plan.ffi_types.size() <= kRegisterArguments &&
                      std::all_of(plan.ffi_types.begin(), plan.ffi_types.end(),
                                  [](const ffi_type* type) { return is_register_type(*type); });
  return S_OK;
}

}  // namespace innkeep::dispatch
