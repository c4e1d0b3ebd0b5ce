#pragma once
// ITypeLib: a loaded type library (its identity, documentation and type descriptions), and the
// platform calls that load libraries from files or modules and record them in the registry
// (HKCR\TypeLib, and HKCR\Interface for the automation-compatible interfaces).
#include "typeinfo.h"

INNKEEP_GUID(IID_ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
INNKEEP_GUID(IID_ITypeLib2, 0x00020411, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// The built-in library declaring IUnknown and IDispatch ("stdole2.tlb", version 2.0).
INNKEEP_GUID(LIBID_STDOLE, 0x00020430, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// The automation marshaler, the proxy/stub class of dual and oleautomation interfaces.
INNKEEP_GUID(CLSID_PSOAInterface, 0x00020424, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// The automation marshaler as the proxy/stub class of IDispatch itself.
INNKEEP_GUID(CLSID_PSDispatch, 0x00020420, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

constexpr WORD LIBFLAG_FRESTRICTED = 0x1;
constexpr WORD LIBFLAG_FCONTROL = 0x2;
constexpr WORD LIBFLAG_FHIDDEN = 0x4;
constexpr WORD LIBFLAG_FHASDISKIMAGE = 0x8;

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

struct ITypeLib : IUnknown {
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
  // index -1 documents the library itself.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                     DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  // Names compare without regard to case; on a match szNameBuf is rewritten in the library's case.
  virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                             USHORT* pcFound) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};
typedef ITypeLib* LPTYPELIB;
INNKEEP_INTERFACE_ID(ITypeLib, IID_ITypeLib);

struct ITypeLib2 : ITypeLib {
  virtual HRESULT STDMETHODCALLTYPE GetCustData(REFGUID guid, VARIANT* pVarVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLibStatistics(ULONG* pcUniqueNames, ULONG* pcchUniqueNames) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation2(INT index, LCID lcid, BSTR* pbstrHelpString,
                                                      DWORD* pdwHelpStringContext, BSTR* pbstrHelpStringDll) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllCustData(CUSTDATA* pCustData) = 0;
};
INNKEEP_INTERFACE_ID(ITypeLib2, IID_ITypeLib2);

enum REGKIND : int32_t {
  REGKIND_DEFAULT = 0,
  REGKIND_REGISTER = 1,
  REGKIND_NONE = 2,
};

// Loads a type library file, or a module whose TYPELIB resource 1 holds one. A missing file
// gives TYPE_E_CANTLOADLIBRARY, a damaged one TYPE_E_INVDATAREAD, another format or version
// TYPE_E_UNSUPFORMAT. LoadTypeLib does not register the library.
PLATFORM_C HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
PLATFORM_C HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// Loads the registered library of that identity and major version whose minor version is the
// highest at least wVerMinor. TYPE_E_LIBNOTREGISTERED when there is none.
PLATFORM_C HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
PLATFORM_C HRESULT QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, BSTR* lpbstrPathName);
// Writes HKCR\TypeLib\{LIBID}\<major.minor> (help string, 0\win32 = szFullPath, FLAGS, HELPDIR)
// and HKCR\Interface\{IID} for every dual or oleautomation interface of the library.
PLATFORM_C HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes exactly what RegisterTypeLib wrote for that version.
PLATFORM_C HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);

namespace innkeep {
// Loads a type library from bytes in the platform's format (platform/automation/typelib_format.md),
// with the same errors as LoadTypeLib.
PLATFORM_API HRESULT load_type_library(const void* bytes, size_t size, ITypeLib** library);
// The description of a registered interface, found as the automation marshaler finds it:
// HKCR\Interface\{IID}\TypeLib names the library and its version, loaded with LoadRegTypeLib.
// REGDB_E_IIDNOTREG when the interface names no library; the load's error otherwise.
PLATFORM_API HRESULT registered_interface_type_info(REFIID iid, ITypeInfo** info);
}  // namespace innkeep
