#pragma once
// IDispatch: late-bound access to an object's members by DISPID, with arguments and results as
// VARIANTs. Servers usually implement it from the type information of their interface through
// DispInvoke / CreateStdDispatch below.
#include "bstr.h"
#include "hresult.h"
#include "locale.h"
#include "unknown.h"
#include "variant.h"

struct ITypeInfo;

INNKEEP_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Arguments of one Invoke. rgvarg holds the arguments in reverse order (the last one first);
// the first cNamedArgs entries of rgvarg are the named ones, identified by rgdispidNamedArgs.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// What a member that failed with DISP_E_EXCEPTION reports. pfnDeferredFillIn, when set, fills
// the rest of the structure on demand.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
typedef EXCEPINFO* LPEXCEPINFO;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;
constexpr DISPID DISPID_CONSTRUCTOR = -6;
constexpr DISPID DISPID_DESTRUCTOR = -7;
constexpr DISPID DISPID_COLLECT = -8;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                  DISPID* rgDispId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr) = 0;
};
typedef IDispatch* LPDISPATCH;
INNKEEP_INTERFACE_ID(IDispatch, IID_IDispatch);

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
PLATFORM_C HRESULT DispInvoke(void* _this, ITypeInfo* ptinfo, DISPID dispidMember, WORD wFlags,
                              DISPPARAMS* pparams, VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr);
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
