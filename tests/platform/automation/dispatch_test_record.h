#pragma once
// A small dual interface, ITestRecord, an object implementing it, and a hand-written ITypeInfo
// describing it, so dispatch can be tested without a type library file.
#include <innkeep/bstr.h>
#include <innkeep/standard_dispatch.h>
#include <innkeep/typeinfo.h>
#include <innkeep/variant.h>

#include <string>
#include <vector>

namespace innkeep::test {

INNKEEP_GUID(IID_ITestRecord, 0x5A1E0001, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

// Slots after IDispatch's seven; DISPIDs in the comments.
struct ITestRecord : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) = 0;                           // 1 get
  virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR value) = 0;                            // 1 put
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* value) = 0;                          // 2 get
  virtual HRESULT STDMETHODCALLTYPE put_Count(LONG value) = 0;                           // 2 put
  virtual HRESULT STDMETHODCALLTYPE Combine(BSTR prefix, LONG times, BSTR* result) = 0;  // 3, result is [retval]
  virtual HRESULT STDMETHODCALLTYPE Bump(LONG* value, VARIANT step) = 0;                 // 4, [in, out], [optional]
  virtual HRESULT STDMETHODCALLTYPE Fail(LONG code) = 0;                                 // 5, returns code
  virtual HRESULT STDMETHODCALLTYPE Scale(double factor, VARIANT_BOOL negate, double* result) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE get_Partner(ITestRecord** value) = 0;                           // 7 get
  virtual HRESULT STDMETHODCALLTYPE put_Partner(ITestRecord* value) = 0;                            // 7 put
  // 8: the narrow and wide integers as it received them, "small octet flag wide" in decimal.
  virtual HRESULT STDMETHODCALLTYPE Pack(SHORT small, BYTE octet, VARIANT_BOOL flag, LONG wide, BSTR* result) = 0;
};
constexpr DISPID dispid_name = 1, dispid_count = 2, dispid_combine = 3, dispid_bump = 4, dispid_fail = 5,
                 dispid_scale = 6, dispid_partner = 7, dispid_pack = 8;

// The description of ITestRecord: what a type library would give for it. Given the interface
// side, it is instead the dispatch side of the dual interface, as some libraries hand it out:
// TKIND_DISPATCH, whose implemented type -1 is the interface side.
class TestRecordTypeInfo final : public ITypeInfo {
 public:
  explicit TestRecordTypeInfo(TestRecordTypeInfo* interface_side = nullptr);
  ULONG references() const { return references_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) override;
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT capacity, UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT*) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override;
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override;
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

  // Descriptions on loan right now: every GetTypeAttr and GetFuncDesc must be given back.
  int outstanding() const { return outstanding_; }

 private:
  struct parameter {
    const char16_t* name;
    TYPEDESC type;
    USHORT flags;
  };
  struct function {
    MEMBERID memid;
    INVOKEKIND kind;
    const char16_t* name;
    std::vector<parameter> parameters;
  };
  std::vector<function> functions_;
  TYPEDESC long_type_{}, bstr_type_{}, double_type_{}, record_type_{}, record_pointer_type_{};
  TestRecordTypeInfo* interface_side_;
  ULONG references_ = 1;
  int outstanding_ = 0;
};

// An ITestRecord whose IDispatch is served by dispatch_invoke from TestRecordTypeInfo.
class TestRecord final : public ITestRecord {
 public:
  explicit TestRecord(ITypeInfo* type_info) : type_info_(type_info) { type_info_->AddRef(); }
  ~TestRecord();
  ULONG references() const { return references_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* infos) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT names_count, LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_err) override;

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Name(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Count(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Count(LONG value) override;
  HRESULT STDMETHODCALLTYPE Combine(BSTR prefix, LONG times, BSTR* result) override;
  HRESULT STDMETHODCALLTYPE Bump(LONG* value, VARIANT step) override;
  HRESULT STDMETHODCALLTYPE Fail(LONG code) override;
  HRESULT STDMETHODCALLTYPE Scale(double factor, VARIANT_BOOL negate, double* result) override;
  HRESULT STDMETHODCALLTYPE get_Partner(ITestRecord** value) override;
  HRESULT STDMETHODCALLTYPE put_Partner(ITestRecord* value) override;
  HRESULT STDMETHODCALLTYPE Pack(SHORT small, BYTE octet, VARIANT_BOOL flag, LONG wide, BSTR* result) override;

  std::u16string name;
  LONG count = 0;
  ITestRecord* partner = nullptr;
  int calls = 0;  // vtable methods run, IDispatch's aside

 private:
  ITypeInfo* type_info_;
  ULONG references_ = 1;
};

}  // namespace innkeep::test

INNKEEP_INTERFACE_ID(innkeep::test::ITestRecord, innkeep::test::IID_ITestRecord);
