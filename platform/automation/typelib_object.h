/*
 * Serves a decoded type library through COM, one object for the library and one for each type in
 * it. The library object holds the decoded model, which stays unchanged after construction, and
 * type objects find their entry in it by index. Clients usually start at the library, get a type
 * by index, GUID or name, and follow references to further types, which resolve looks up in the
 * same library or in an import. Imports are the part of the library's state that changes later, so
 * they have a mutex. Descriptors handed out as raw structures go back through the matching Release
 * method.
 */
#pragma once
// The ITypeLib2 and ITypeInfo2 objects that serve a decoded library. A library owns one type
// information object per type for its whole life; each of those holds one reference on the
// library while anything holds one on it, so the library outlives its type information.
#include <atomic>
#include <memory>
#include <mutex>

#include <innkeep/internal/typelib_model.h>
#include "dispatch_table.h"
#include "innkeep/com_object.h"

namespace innkeep::typelib {

// Needed ahead of its definition because the two classes refer to each other.
class LibraryObject;

// Built on ComInterfaces rather than ComObject, because its lifetime follows the library and not
// its own count; hence the separate AddRef and Release below.
class TypeInfoObject final : public ComInterfaces<ITypeInfo2, AlsoAnswers<ITypeInfo>, dispatch::IDispatchTableSource> {
 public:
  // The index is a position in the library's model().types and must be in range. The library must
  // be the one that will own this object.
  TypeInfoObject(LibraryObject& library, uint32_t index);
  const TypeEntry& entry() const;

  // Returns the member itself, so the reference is good only while this type object exists.
  dispatch::table& STDMETHODCALLTYPE dispatch_table() override { return table_; }

  // These two tie the type's count to the library's: a client holding only a type must still keep
  // the library, and with it this object, in existence.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override;
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
  HRESULT STDMETHODCALLTYPE Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                                        WORD* pwOrdinal) override;
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND invKind, void** ppv) override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override;
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) override;
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
  // Each takes back a structure from the Get method of the same name; the caller must not free it
  // in any other way.
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override;
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override;
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) override;

  // Gives the kind directly, without a TYPEATTR that has to be released afterwards.
  HRESULT STDMETHODCALLTYPE GetTypeKind(TYPEKIND* pTypeKind) override;
  HRESULT STDMETHODCALLTYPE GetTypeFlags(ULONG* pTypeFlags) override;
  HRESULT STDMETHODCALLTYPE GetFuncIndexOfMemId(MEMBERID memid, INVOKEKIND invKind, UINT* pFuncIndex) override;
  HRESULT STDMETHODCALLTYPE GetVarIndexOfMemId(MEMBERID memid, UINT* pVarIndex) override;
  // The five single-value getters fill a variant that the caller then has to clear.
  HRESULT STDMETHODCALLTYPE GetCustData(REFGUID guid, VARIANT* pVarVal) override;
  HRESULT STDMETHODCALLTYPE GetFuncCustData(UINT index, REFGUID guid, VARIANT* pVarVal) override;
  HRESULT STDMETHODCALLTYPE GetParamCustData(UINT indexFunc, UINT indexParam, REFGUID guid, VARIANT* pVarVal) override;
  HRESULT STDMETHODCALLTYPE GetVarCustData(UINT index, REFGUID guid, VARIANT* pVarVal) override;
  HRESULT STDMETHODCALLTYPE GetImplTypeCustData(UINT index, REFGUID guid, VARIANT* pVarVal) override;
  HRESULT STDMETHODCALLTYPE GetDocumentation2(MEMBERID memid, LCID lcid, BSTR* pbstrHelpString,
                                              DWORD* pdwHelpStringContext, BSTR* pbstrHelpStringDll) override;
  // Sets returned by this group are the caller's to free with ClearCustData.
  HRESULT STDMETHODCALLTYPE GetAllCustData(CUSTDATA* pCustData) override;
  HRESULT STDMETHODCALLTYPE GetAllFuncCustData(UINT index, CUSTDATA* pCustData) override;
  HRESULT STDMETHODCALLTYPE GetAllParamCustData(UINT indexFunc, UINT indexParam, CUSTDATA* pCustData) override;
  HRESULT STDMETHODCALLTYPE GetAllVarCustData(UINT index, CUSTDATA* pCustData) override;
  HRESULT STDMETHODCALLTYPE GetAllImplTypeCustData(UINT index, CUSTDATA* pCustData) override;

 private:
  const Function* function_of(MEMBERID memid) const;

  // A plain reference, not a counted one: the library owns this object, so a permanent count in
  // the other direction would keep both alive for ever.
  LibraryObject& library_;
  // The same position is used in the library's types_ and in its model's types.
  uint32_t index_;
  // Starts at zero, unlike a new library, which starts with one reference: the library's
  // unique_ptr owns this object without being counted here. Atomic, as clients may count from
  // several threads.
  std::atomic<ULONG> refs_{0};
  dispatch::table table_;  // what DispInvoke and DispGetIDsOfNames read of this type
};

// Counted in the ordinary way through ComObject. Construction and destruction are private, so an
// instance comes from create and cannot be placed on the stack or deleted by outside code.
class LibraryObject final : public ComObject<ITypeLib2, AlsoAnswers<ITypeLib>> {
 public:
  // A new library holding one reference for the caller.
  static LibraryObject* create(Library model);
  // The reference lasts as long as the library; a caller that keeps it must also keep a reference
  // on the object.
  const Library& model() const { return model_; }
  // The type information of reference `href`, with a reference for the caller. A reference
  // into an import loads that import through the registry on first use.
  HRESULT resolve(uint32_t href, ITypeInfo** result);

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override;
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override;
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                             BSTR* pBstrHelpFile) override;
  // The hash is accepted to fit the interface but not used; names are compared directly, here and
  // in FindName.
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) override;
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                     USHORT* pcFound) override;
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override;

  HRESULT STDMETHODCALLTYPE GetCustData(REFGUID guid, VARIANT* pVarVal) override;
  HRESULT STDMETHODCALLTYPE GetLibStatistics(ULONG* pcUniqueNames, ULONG* pcchUniqueNames) override;
  HRESULT STDMETHODCALLTYPE GetDocumentation2(INT index, LCID lcid, BSTR* pbstrHelpString, DWORD* pdwHelpStringContext,
                                              BSTR* pbstrHelpStringDll) override;
  HRESULT STDMETHODCALLTYPE GetAllCustData(CUSTDATA* pCustData) override;

 private:
  explicit LibraryObject(Library model);
  ~LibraryObject() override;

  // Being const, it can be read from several threads without a lock. It is declared first because
  // the constructor sizes imports_ from it.
  const Library model_;
  // Held by pointer because clients keep the addresses of these objects, which must not move as
  // the vector grows.
  std::vector<std::unique_ptr<TypeInfoObject>> types_;
  // Guards the slots of imports_ while resolve fills them. The destructor takes no lock, as no
  // client holds a reference by then.
  std::mutex imports_mutex_;
  // Slot n belongs to model_.imports[n]. The pointers are raw, so the destructor has to release
  // them itself.
  std::vector<ITypeLib*> imports_;  // loaded on first use, released with the library
};

// Helpers shared by the two objects.
BSTR make_bstr(const std::u16string& text);
BSTR make_bstr_or_null(const std::u16string& text);            // null for empty text
bool same_name(std::u16string_view a, std::u16string_view b);  // ASCII case-insensitive
// Succeeds with VT_EMPTY when the GUID is absent, so callers must look at the variant's type and
// not only at the result.
HRESULT custom_value(const std::vector<Custom>& customs, REFGUID guid, VARIANT* value);
// An empty list succeeds with a count of zero and a null array.
HRESULT all_custom(const std::vector<Custom>& customs, CUSTDATA* data);

}  // namespace innkeep::typelib
