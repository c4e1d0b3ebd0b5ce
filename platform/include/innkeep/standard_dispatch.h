#pragma once
// Dispatch from type information: an IDispatch served for an interface whose vtable an ITypeInfo
// describes. Servers usually implement their IDispatch through these.
#include "dispatch.h"

// Maps names to DISPIDs through the type information: rgszNames[0] is a member name, the rest
// are names of its parameters (compared without regard to case). Unknown names get
// DISPID_UNKNOWN and the call returns DISP_E_UNKNOWNNAME.
PLATFORM_C HRESULT DispGetIDsOfNames(ITypeInfo* ptinfo, LPOLESTR* rgszNames, UINT cNames, DISPID* rgdispid);
// Calls the member `dispidMember` of the interface `_this` (whose vtable ptinfo describes),
// coercing the arguments to the declared parameter types with VariantChangeType and handing the
// [retval] back in pvarResult. A failing HRESULT of the method itself is the result, as it is for
// a dual interface without error information; pexcepinfo is left alone. A bad argument gives
// DISP_E_TYPEMISMATCH (or the coercion's DISP_E_OVERFLOW) or DISP_E_PARAMNOTOPTIONAL with its
// index in rgvarg in *puArgErr; a put without the named DISPID_PROPERTYPUT argument gives
// DISP_E_PARAMNOTFOUND; named arguments are the parameters' positions, as DispGetIDsOfNames
// reports them.
PLATFORM_C HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags, DISPPARAMS* pparams,
                              VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr);
// An IDispatch object that serves `pvThis` (an interface described by ptinfo) and forwards its
// IUnknown methods to punkOuter.
PLATFORM_C HRESULT CreateStdDispatch(IUnknown* punkOuter, void* pvThis, ITypeInfo* ptinfo, IUnknown** ppunkStdDisp);

namespace innkeep {
// The C++ form of DispInvoke that the component templates call.
PLATFORM_API HRESULT dispatch_invoke(ITypeInfo* type_info, void* this_interface, DISPID member, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* arg_err);
// The C++ form of DispGetIDsOfNames.
PLATFORM_API HRESULT dispatch_get_ids_of_names(ITypeInfo* type_info, LPOLESTR* names, UINT count, DISPID* ids);
}  // namespace innkeep
