// Dispatch through the platform's own type information, which keeps a table of its functions
// and their call plans, answers exactly as walking the same descriptions does: the same
// results, failures, argument indexes and effects on the object, call after call, for members
// of the type and of its base, on many threads at once, and for a parameter whose type lives in
// a library that is registered only later.
#include <gtest/gtest.h>
#include <innkeep/standard_dispatch.h>
#include <innkeep/typelib.h>

#include <barrier>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <innkeep/internal/typelib_model.h>
#include "dispatch_table.h"
#include "temp_root.h"
#include "variant_test_support.h"

namespace innkeep {
namespace {

// SAMPLELib imports REMOTELib by kRemoteLibid and refers to its one type by kRemoteIid, so both
// sides of that link have to use these same constants.
INNKEEP_GUID(kSampleLibid, 0x7D0C4E21, 0x5B1A, 0x4C7E, 0x9A, 0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01);
INNKEEP_GUID(kSampleIid, 0x7D0C4E21, 0x5B1A, 0x4C7E, 0x9A, 0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02);
INNKEEP_GUID(kRemoteLibid, 0x7D0C4E21, 0x5B1A, 0x4C7E, 0x9A, 0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x03);
INNKEEP_GUID(kRemoteIid, 0x7D0C4E21, 0x5B1A, 0x4C7E, 0x9A, 0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x04);

// The vtable that the sample library describes; DISPIDs in the comments.
struct ISample : IDispatch {
  // The order of these methods is the vtable layout. sample_library describes its functions in
  // this same order and gives them no slot numbers, so moving one here without moving it there
  // sends a call to the wrong method.
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) = 0;                                        // 1 get
  virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR value) = 0;                                         // 1 put
  virtual HRESULT STDMETHODCALLTYPE Repeat(BSTR text, LONG times, VARIANT separator, BSTR* out) = 0;  // 2
  virtual HRESULT STDMETHODCALLTYPE Bump(LONG* value) = 0;                                            // 3
  virtual HRESULT STDMETHODCALLTYPE Locale(LONG locale, LONG* out) = 0;                               // 4
  virtual HRESULT STDMETHODCALLTYPE Narrow(const char* text) = 0;  // 5: a type dispatch cannot pass
  virtual HRESULT STDMETHODCALLTYPE Whole(LONG value) = 0;         // 6: returns a VARIANT, which it cannot
  virtual HRESULT STDMETHODCALLTYPE Attach(IUnknown* remote) = 0;  // 7: IRemote, from REMOTELib
  virtual LONG STDMETHODCALLTYPE Calls() = 0;                      // 8: returns a number, not an HRESULT
};

// Describes one interface with no functions. That is enough, because the tests only need the
// reference from Attach's parameter to resolve to a type.
typelib::Library remote_library() {
  using namespace typelib;
  Library lib;
  lib.libid = kRemoteLibid;
  lib.major = 1;
  lib.name = u"REMOTELib";
  TypeEntry remote;
  remote.kind = TKIND_INTERFACE;
  remote.guid = kRemoteIid;
  remote.name = u"IRemote";
  lib.types = {remote};
  return lib;
}

// In a Type the first number is the pointer depth and the last an index into references, used with
// VT_USERDEFINED: Type{1, VT_BSTR, 0} is a BSTR*, and Type{1, VT_USERDEFINED, 1} is a pointer to
// references[1], the remote interface.
typelib::Library sample_library() {
  using namespace typelib;
  auto param = [](const char16_t* name, USHORT flags, Type type) { return Param{name, flags, type}; };
  // The result defaults to HRESULT; Whole and Calls pass another type to reach the cases where the
  // return value itself matters.
  auto function = [](const char16_t* name, MEMBERID memid, INVOKEKIND kind, std::vector<Param> params,
                     VARTYPE result = VT_HRESULT) {
    Function f;
    f.name = name;
    f.memid = memid;
    f.invkind = kind;
    f.result = Type{0, result, 0};
    f.params = std::move(params);
    return f;
  };
  constexpr USHORT in = PARAMFLAG_FIN, retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  Library lib;
  lib.libid = kSampleLibid;
  lib.major = 1;
  lib.name = u"SAMPLELib";
  lib.imports = {Import{LIBID_STDOLE, 2, 0, u"stdole2.tlb"}, Import{kRemoteLibid, 1, 0, u"remote.tlb"}};
  // A Reference starts with the number of its import counted from 1, so IDispatch comes from
  // stdole2.tlb and kRemoteIid from remote.tlb. The ImplType below picks references[0] as the
  // base.
  lib.references = {Reference{1, 0, IID_IDispatch}, Reference{2, 0, kRemoteIid}};
  TypeEntry sample;
  sample.kind = TKIND_INTERFACE;
  sample.guid = kSampleIid;
  sample.name = u"ISample";
  sample.flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  // IUnknown has three methods and IDispatch adds four, so get_Name sits in slot 7 counted from 0,
  // put_Name in slot 8, and so on down the list.
  sample.inherited_slots = 7;
  sample.impl_types = {ImplType{0, 0}};
  // The two Name entries share member id 1 and differ in their invoke kind, so the flags of a call
  // decide between them. The parameter names count too, since the test of names looks them up.
  sample.functions = {
      function(u"Name", 1, INVOKE_PROPERTYGET, {param(u"pName", retval, Type{1, VT_BSTR, 0})}),
      function(u"Name", 1, INVOKE_PROPERTYPUT, {param(u"", in, Type{0, VT_BSTR, 0})}),
      function(u"Repeat", 2, INVOKE_FUNC,
               {param(u"Text", in, Type{0, VT_BSTR, 0}), param(u"Times", in, Type{0, VT_I4, 0}),
                param(u"Separator", in | PARAMFLAG_FOPT, Type{0, VT_VARIANT, 0}),
                param(u"Result", retval, Type{1, VT_BSTR, 0})}),
      function(u"Bump", 3, INVOKE_FUNC, {param(u"Value", in | PARAMFLAG_FOUT, Type{1, VT_I4, 0})}),
      function(u"Locale", 4, INVOKE_FUNC,
               {param(u"Lcid", in | PARAMFLAG_FLCID, Type{0, VT_I4, 0}), param(u"Got", retval, Type{1, VT_I4, 0})}),
      function(u"Narrow", 5, INVOKE_FUNC, {param(u"Text", in, Type{0, VT_LPSTR, 0})}),
      function(u"Whole", 6, INVOKE_FUNC, {param(u"Value", in, Type{0, VT_I4, 0})}, VT_VARIANT),
      function(u"Attach", 7, INVOKE_FUNC, {param(u"Remote", in, Type{1, VT_USERDEFINED, 1})}),
      function(u"Calls", 8, INVOKE_FUNC, {}, VT_I4),
  };
  lib.types = {sample};
  return lib;
}

// Returns a reference the caller must release, or null after a recorded failure. The checks are
// EXPECT because ASSERT returns without a value and so cannot stand in a function that returns
// one; callers assert on the pointer instead.
ITypeInfo* sample_type() {
  std::vector<uint8_t> bytes = typelib::encode(sample_library());
  ITypeLib* library = nullptr;
  EXPECT_EQ(load_type_library(bytes.data(), bytes.size(), &library), S_OK);
  ITypeInfo* info = nullptr;
  if (library) {
    EXPECT_EQ(library->GetTypeInfoOfGuid(kSampleIid, &info), S_OK);
    library->Release();
  }
  return info;
}

// Registers REMOTELib from a file in the test's root, and takes it out again.
class RemoteRegistration {
 public:
  // A failed step is recorded and ends the constructor early, but the object still counts as
  // built, so the destructor runs and its cleanup must cope with a library that was never
  // registered or a file that was never written.
  RemoteRegistration() {
    path_ = test::temp_root() + "/remote.tlb";
    std::vector<uint8_t> bytes = typelib::encode(remote_library());
    FILE* file = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!file) return;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    // Widens the path one char at a time, which keeps its meaning only while the path is plain
    // ASCII.
    std::u16string wide(path_.begin(), path_.end());
    ITypeLib* library = nullptr;
    EXPECT_EQ(LoadTypeLib(wide.c_str(), &library), S_OK);
    if (!library) return;
    EXPECT_EQ(RegisterTypeLib(library, wide.c_str(), nullptr), S_OK);
    library->Release();
  }
  ~RemoteRegistration() {
    // The version 1.0 and locale 0 have to match what remote_library describes. A registration
    // left behind would break a later run that expects TYPE_E_LIBNOTREGISTERED at first.
    UnRegisterTypeLib(kRemoteLibid, 1, 0, 0, SYS_WIN32);
    std::remove(path_.c_str());
  }

 private:
  std::string path_;
};

// An ISample that writes down what its methods did.
class Sample final : public ISample {
 public:
  ~Sample() {
    SysFreeString(name_);
    if (remote_) remote_->Release();
  }
  // Also answers to kRemoteIid, so that a Sample can itself be passed to Attach where an IRemote
  // is declared.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kSampleIid || iid == kRemoteIid) {
      *out = static_cast<ISample*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counts without ever deleting, because the tests keep their Samples on the stack. The count is
  // there to be compared with its starting value of 1, which shows whether dispatch gave back what
  // it took.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // Logs like the members of ISample do, because one case calls it by its member id to reach a
  // method of the base interface.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    log(u"GetTypeInfoCount");
    *count = 1;
    return S_OK;
  }
  // DispInvoke goes from the type information straight to the vtable method, so the object's own
  // IDispatch answers are not needed here.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // The caller owns the copy. Before any put, name_ is null, its length counts as 0 and the answer
  // is an empty string.
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) override {
    log(u"get_Name");
    *value = SysAllocStringLen(name_, SysStringLen(name_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR value) override {
    log(u"put_Name " + text(value));
    // Frees the old string and stores the new one in name_ in one step; the result is zero only
    // when memory runs out.
    return SysReAllocStringLen(&name_, value, SysStringLen(value)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE Repeat(BSTR value, LONG times, VARIANT separator, BSTR* out) override {
    // An optional argument left out arrives as VT_ERROR, and then the joiner is empty. The log
    // line tells the two situations apart even where the resulting text would be the same.
    std::u16string joiner = separator.vt == VT_BSTR ? text(separator.bstrVal) : u"";
    log(u"Repeat " + std::u16string(separator.vt == VT_ERROR ? u"without" : u"with") + u" separator");
    std::u16string all;
    // The joiner goes before every copy but the first: "ab" twice with "-" gives "ab-ab". With
    // times at 0 or below the loop does not run and the result is empty.
    for (LONG i = 0; i < times; ++i) all += (i ? joiner : u"") + text(value);
    *out = SysAllocStringLen(all.data(), static_cast<UINT>(all.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Bump(LONG* value) override {
    log(u"Bump");
    // Changes the caller's number in place, so the change is seen only if dispatch passed the
    // original pointer and not a copy of the value.
    ++*value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Locale(LONG locale, LONG* out) override {
    log(u"Locale");
    *out = locale;
    return S_OK;
  }
  // Dispatch has to refuse this member before calling it; the log line would give away a call that
  // got through.
  HRESULT STDMETHODCALLTYPE Narrow(const char*) override {
    log(u"Narrow");
    return S_OK;
  }
  // Declared here as returning an HRESULT but described in the library as returning a VARIANT. The
  // two do not agree on how the result comes back, so the case depends on dispatch refusing it
  // without a call.
  HRESULT STDMETHODCALLTYPE Whole(LONG) override {
    log(u"Whole");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Attach(IUnknown* remote) override {
    log(u"Attach");
    // Takes the new reference before dropping the old one, so attaching the same object twice
    // cannot let its count touch zero in between.
    if (remote) remote->AddRef();
    if (remote_) remote_->Release();
    remote_ = remote;
    return S_OK;
  }
  // Adds no line to the history, and gives its length in characters. perform clears the history
  // just before the call, hence the expected 0.
  LONG STDMETHODCALLTYPE Calls() override { return static_cast<LONG>(history.size()); }

  std::u16string history;  // one line per vtable method run
  IUnknown* remote_ = nullptr;
  ULONG references = 1;

 private:
  // Takes the length from the BSTR and not from a terminator, and treats a null BSTR as the empty
  // string it stands for.
  static std::u16string text(BSTR value) { return value ? std::u16string(value, SysStringLen(value)) : u""; }
  void log(const std::u16string& line) { history += line + u"\n"; }
  BSTR name_ = nullptr;
};

// Another component's type information: it serves the same descriptions but is not the
// platform's object, so dispatch walks it.
class Forwarded final : public ITypeInfo {
 public:
  explicit Forwarded(ITypeInfo* inner) : inner_(inner) { inner_->AddRef(); }
  ~Forwarded() { inner_->Release(); }
  // Refuses every interface but these two, IID_IDispatchTableSource included. That refusal is what
  // makes dispatch walk the descriptions, so passing unknown ids on to inner_ would defeat the
  // comparison.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
      *out = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Like Sample, this only counts; the fixture's unique_ptr decides when the object goes.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) override { return inner_->GetTypeAttr(attr); }
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override { return inner_->GetTypeComp(comp); }
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) override {
    return inner_->GetFuncDesc(index, desc);
  }
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) override { return inner_->GetVarDesc(index, desc); }
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT capacity, UINT* count) override {
    return inner_->GetNames(memid, names, capacity, count);
  }
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    return inner_->GetRefTypeOfImplType(index, ref);
  }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override {
    return inner_->GetImplTypeFlags(index, flags);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    return inner_->GetIDsOfNames(names, count, ids);
  }
  // Hands itself to DispInvoke rather than calling inner_->Invoke, so a call made this way is also
  // walked. perform does not come through here; it calls DispInvoke directly.
  HRESULT STDMETHODCALLTYPE Invoke(void* object, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_err) override {
    return DispInvoke(object, this, memid, flags, params, result, exception, arg_err);
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* context,
                                             BSTR* file) override {
    return inner_->GetDocumentation(memid, name, doc, context, file);
  }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dll, BSTR* name,
                                        WORD* ordinal) override {
    return inner_->GetDllEntry(memid, kind, dll, name, ordinal);
  }
  // A type reached through a reference comes back as inner_ supplies it, without a wrapper around
  // it.
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override {
    return inner_->GetRefTypeInfo(ref, info);
  }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) override {
    return inner_->AddressOfMember(memid, kind, address);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    return inner_->CreateInstance(outer, iid, out);
  }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* mops) override { return inner_->GetMops(memid, mops); }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** library, UINT* index) override {
    return inner_->GetContainingTypeLib(library, index);
  }
  // The attributes and descriptions were handed out by inner_, so they have to be given back to
  // it.
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { inner_->ReleaseTypeAttr(attr); }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override { inner_->ReleaseFuncDesc(desc); }
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) override { inner_->ReleaseVarDesc(desc); }

 private:
  ITypeInfo* inner_;
  ULONG references_ = 1;
};

VARIANT text(std::u16string_view value) { return test::make_text(value); }
VARIANT number(LONG value) { return test::make(VT_I4, value); }
// VT_ERROR with this code is how Automation marks an argument the caller left out while keeping
// its place in the list.
VARIANT missing() { return test::make(VT_ERROR, DISP_E_PARAMNOTFOUND); }

// One Invoke's arguments as Invoke takes them: rgvarg order (named first, then the positional
// ones last first), and the DISPIDs of the named ones.
struct Call {
  DISPID member;
  WORD flags;
  std::vector<VARIANT> rgvarg;
  std::vector<DISPID> named;
};

constexpr UINT untouched = 4242;  // an argument index Invoke never wrote

// What one call answered, and what the object and a by-reference number looked like after it.
struct Outcome {
  HRESULT hr;
  UINT arg_err;
  std::string result;  // as test::describe writes it
  std::u16string history;
  LONG referenced;
  // Compares all five fields, so a table and a walk that differ in any of them fail the test even
  // where the result agrees.
  bool operator==(const Outcome&) const = default;
};

// Takes the call by value and uses it up: the arguments are cleared at the end, so a caller has to
// build a fresh Call for the next run.
Outcome perform(ITypeInfo* info, Sample& object, Call call, LONG& referenced) {
  for (VARIANT& v : call.rgvarg) {
    // Only a reference to a VT_I4 is pointed at the case's number. The VT_UINT reference in the
    // base interface case brings its own target and stays as it is.
    if (v.vt == (VT_BYREF | VT_I4)) v.plVal = &referenced;
  }
  DISPPARAMS params{call.rgvarg.data(), call.named.data(), static_cast<UINT>(call.rgvarg.size()),
                    static_cast<UINT>(call.named.size())};
  VARIANT result;
  VariantInit(&result);
  UINT arg_err = untouched;
  object.history.clear();
  // Values in braces are evaluated from left to right, so DispInvoke runs first and the fields
  // after it see what the call left behind. The object goes in as an untyped pointer, so the cast
  // must name the interface whose vtable is described.
  Outcome outcome{DispInvoke(static_cast<ISample*>(&object), info, call.member, call.flags, &params, &result, nullptr,
                             &arg_err),
                  arg_err, test::describe(result), object.history, referenced};
  VariantClear(&result);
  // Frees strings and releases interface pointers held by the arguments. For a by-reference
  // argument it leaves the number pointed at alone.
  for (VARIANT& v : call.rgvarg) VariantClear(&v);
  return outcome;
}

VARIANT by_reference() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;  // perform points it at the case's number
  return v;
}

struct Case {
  const char* name;
  // A function and not a stored Call, because perform clears the arguments and each case runs four
  // times: two rounds through two type informations.
  std::function<Call()> call;
  Outcome expected;
};

// The order matters. The first case stores "12" in the object and the two gets after it expect to
// read it; the second round starts with the same put, so the same answers hold again. The last
// number in an Outcome is the by-reference number, which starts at 5.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"put coerces a number",
       [] {
         // The new value of a property has to be named DISPID_PROPERTYPUT. The parameter is a
         // BSTR, so the number 12 reaches put_Name as the text "12".
         return Call{1, DISPATCH_PROPERTYPUT, {number(12)}, {DISPID_PROPERTYPUT}};
       },
       {S_OK, untouched, "EMPTY", u"put_Name 12\n", 5}},
      {"get",
       [] {
         return Call{1, DISPATCH_PROPERTYGET, {}, {}};
       },
       {S_OK, untouched, "BSTR:12", u"get_Name\n", 5}},
      {"method or get finds the get",
       [] {
         return Call{1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, {}};
       },
       {S_OK, untouched, "BSTR:12", u"get_Name\n", 5}},
      {"put without the named value",
       [] {
         // The value is there but without its name, and it is refused as not found rather than
         // taken by position.
         return Call{1, DISPATCH_PROPERTYPUT, {text(u"x")}, {}};
       },
       {DISP_E_PARAMNOTFOUND, untouched, "EMPTY", u"", 5}},
      {"property called as a method",
       [] {
         return Call{1, DISPATCH_METHOD, {}, {}};
       },
       {DISP_E_MEMBERNOTFOUND, untouched, "EMPTY", u"", 5}},
      {"positional, optional left out",
       [] {
         // Read from the back: "ab" is Text and 3 is Times. Result is the return value and takes
         // no argument, so only the optional Separator is left unfilled.
         return Call{2, DISPATCH_METHOD, {number(3), text(u"ab")}, {}};
       },
       {S_OK, untouched, "BSTR:ababab", u"Repeat without separator\n", 5}},
      {"optional given by name, times coerced",
       [] {
         // The named argument comes first in rgvarg: "-" goes to parameter 2, Separator. The rest
         // are read from the back, so "ab" is Text and "2" is Times, turned into the number 2.
         return Call{2, DISPATCH_METHOD, {text(u"-"), text(u"2"), text(u"ab")}, {2}};
       },
       {S_OK, untouched, "BSTR:ab-ab", u"Repeat with separator\n", 5}},
      {"too few arguments",
       [] {
         return Call{2, DISPATCH_METHOD, {text(u"ab")}, {}};
       },
       {DISP_E_BADPARAMCOUNT, untouched, "EMPTY", u"", 5}},
      {"too many arguments",
       [] {
         // Four arguments against three that a caller can fill, since Result is delivered through
         // the result VARIANT.
         return Call{2, DISPATCH_METHOD, {number(1), number(1), number(1), text(u"ab")}, {}};
       },
       {DISP_E_BADPARAMCOUNT, untouched, "EMPTY", u"", 5}},
      {"a number that is not one",
       [] {
         // The argument index counts in rgvarg order, not parameter order: "x" was meant for
         // Times, the second parameter, but stands at rgvarg[0], so 0 is reported.
         return Call{2, DISPATCH_METHOD, {text(u"x"), text(u"ab")}, {}};
       },
       {DISP_E_TYPEMISMATCH, 0, "EMPTY", u"", 5}},
      {"a required argument marked missing",
       [] {
         // Text is the first parameter but stands last in rgvarg, so the index reported is 1.
         // Being marked missing is an error here because Text is not optional.
         return Call{2, DISPATCH_METHOD, {number(1), missing()}, {}};
       },
       {DISP_E_PARAMNOTOPTIONAL, 1, "EMPTY", u"", 5}},
      {"a name that is no parameter",
       [] {
         return Call{2, DISPATCH_METHOD, {number(1), text(u"ab")}, {9}};
       },
       {DISP_E_PARAMNOTFOUND, 0, "EMPTY", u"", 5}},
      {"by reference",
       [] {
         return Call{3, DISPATCH_METHOD, {by_reference()}, {}};
       },
       {S_OK, untouched, "EMPTY", u"Bump\n", 6}},
      {"a value where a reference is declared",
       [] {
         // A plain number is not turned into a reference to a temporary; Bump would otherwise
         // change something the caller never sees.
         return Call{3, DISPATCH_METHOD, {number(1)}, {}};
       },
       {DISP_E_TYPEMISMATCH, 0, "EMPTY", u"", 5}},
      {"the locale is filled in",
       [] {
         // Lcid carries PARAMFLAG_FLCID, so dispatch supplies it and the caller passes nothing.
         // Locale returns what it was given, which makes the supplied value visible as the result.
         return Call{4, DISPATCH_METHOD, {}, {}};
       },
       {S_OK, untouched, "I4:1024", u"Locale\n", 5}},
      {"a parameter type dispatch cannot pass",
       [] {
         return Call{5, DISPATCH_METHOD, {text(u"a")}, {}};
       },
       {DISP_E_BADVARTYPE, untouched, "EMPTY", u"", 5}},
      {"arguments are bound before the return type is refused",
       [] {
         // This call is wrong twice, with no argument and a return type that cannot be passed
         // back. The answer shows which check comes first, and both routes must keep that order.
         return Call{6, DISPATCH_METHOD, {}, {}};
       },
       {DISP_E_BADPARAMCOUNT, untouched, "EMPTY", u"", 5}},
      {"a return type dispatch cannot pass back",
       [] {
         return Call{6, DISPATCH_METHOD, {number(1)}, {}};
       },
       {DISP_E_BADVARTYPE, untouched, "EMPTY", u"", 5}},
      {"a number returned directly",
       [] {
         return Call{8, DISPATCH_METHOD, {}, {}};
       },
       {S_OK, untouched, "I4:0", u"", 5}},
      {"a member of the base interface",
       [] {
         VARIANT count;
         VariantInit(&count);
         count.vt = VT_BYREF | VT_UINT;
         // Static, because the VARIANT keeps a pointer to it that is used after this lambda has
         // returned.
         static UINT written;
         count.puintVal = &written;
         return Call{0x60010000, DISPATCH_METHOD, {count}, {}};
       },
       {S_OK, untouched, "EMPTY", u"GetTypeInfoCount\n", 5}},
      {"an unknown member",
       [] {
         return Call{99, DISPATCH_METHOD, {}, {}};
       },
       {DISP_E_MEMBERNOTFOUND, untouched, "EMPTY", u"", 5}},
  };
  return all;
}

class DispatchTable : public ::testing::Test {
 protected:
  void SetUp() override {
    info = sample_type();
    ASSERT_NE(info, nullptr);
    // Wraps the very object the table route uses, so both routes read the same descriptions and
    // only the way of reading them differs.
    walked = std::make_unique<Forwarded>(info);
  }
  void TearDown() override {
    // The wrapper holds its own reference and gives it back first. The null check is needed
    // because TearDown also runs when SetUp's assertion failed.
    walked.reset();
    if (info) info->Release();
  }

  ITypeInfo* info = nullptr;
  std::unique_ptr<Forwarded> walked;
};

TEST_F(DispatchTable, OnlyThePlatformsOwnTypeInformationOffersItsTable) {
  void* source = nullptr;
  ASSERT_EQ(info->QueryInterface(dispatch::IID_IDispatchTableSource, &source), S_OK);
  EXPECT_NE(source, nullptr);
  static_cast<IUnknown*>(source)->Release();
  // source still holds the old pointer value here, so finding it null afterwards shows that the
  // refusal cleared it.
  EXPECT_EQ(walked->QueryInterface(dispatch::IID_IDispatchTableSource, &source), E_NOINTERFACE);
  EXPECT_EQ(source, nullptr);
}

TEST_F(DispatchTable, EveryCallAnswersAsWalkingTheDescriptionsDoesAndAgainTheSecondTime) {
  // One object per route, so that both go through the same series of states and neither sees the
  // other's puts.
  Sample through_table, through_walk;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      LONG table_number = 5, walk_number = 5;
      Outcome table = perform(info, through_table, c.call(), table_number);
      Outcome walk = perform(walked.get(), through_walk, c.call(), walk_number);
      EXPECT_EQ(table.hr, c.expected.hr);
      EXPECT_EQ(table.arg_err, c.expected.arg_err);
      EXPECT_EQ(table.result, c.expected.result);
      EXPECT_EQ(table.history, c.expected.history);
      EXPECT_EQ(table.referenced, c.expected.referenced);
      EXPECT_TRUE(table == walk) << "the walked type answered otherwise";
    }
  }
  EXPECT_EQ(through_table.references, 1u);
  EXPECT_EQ(through_walk.references, 1u);
}

TEST_F(DispatchTable, NamesMapAsWalkingTheDescriptionsDoes) {
  // The first id is the member's, the others are parameter positions from 0: times is 1, Separator
  // 2 and result 3. Case is ignored. An unknown name gets DISPID_UNKNOWN while the names around it
  // are still answered, so {"Repeat", "bogus"} gives 2 and then DISPID_UNKNOWN.
  struct NameCase {
    std::vector<const char16_t*> names;
    HRESULT expected;
    std::vector<DISPID> ids;
  } name_cases[] = {
      {{u"name"}, S_OK, {1}},
      {{u"REPEAT", u"times", u"Separator", u"result"}, S_OK, {2, 1, 2, 3}},
      {{u"GetTypeInfoCount", u"PCTINFO"}, S_OK, {0x60010000, 0}},
      {{u"Repeat", u"bogus"}, DISP_E_UNKNOWNNAME, {2, DISPID_UNKNOWN}},
      {{u"nope"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
  };
  for (const NameCase& c : name_cases) {
    // Labels the case with the first four characters of its first name, so a name added here needs
    // at least four.
    SCOPED_TRACE(testing::Message() << std::string(c.names[0], c.names[0] + 4));
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    for (ITypeInfo* through : {info, static_cast<ITypeInfo*>(walked.get())}) {
      // Filled with a value that no case expects, so an id left unwritten shows up as a
      // difference.
      std::vector<DISPID> ids(names.size(), 777);
      EXPECT_EQ(DispGetIDsOfNames(through, names.data(), static_cast<UINT>(names.size()), ids.data()), c.expected);
      EXPECT_EQ(ids, c.ids);
    }
  }
}

TEST_F(DispatchTable, AParameterFromALibraryRegisteredLaterWorksOnceItIs) {
  Sample object;
  Call attach{7, DISPATCH_METHOD, {}, {}};
  auto attach_to_object = [&] {
    Call call = attach;
    VARIANT remote;
    VariantInit(&remote);
    remote.vt = VT_UNKNOWN;
    remote.punkVal = static_cast<ISample*>(&object);
    // This reference belongs to the argument, and perform releases it when it clears the call.
    // Without it the object's count would end below 1.
    object.AddRef();
    call.rgvarg = {remote};
    return call;
  };
  LONG unused = 0;
  for (ITypeInfo* through : {info, static_cast<ITypeInfo*>(walked.get())}) {
    // Fails twice on each route before the library is registered, so that an answer kept from a
    // failed attempt would be caught by the calls after registration.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(perform(through, object, attach_to_object(), unused).hr, TYPE_E_LIBNOTREGISTERED);
    }
  }
  EXPECT_EQ(object.remote_, nullptr);
  RemoteRegistration registered;
  // Uses the same two type informations as before, not freshly loaded ones: the library has to be
  // found by objects that have already failed to find it.
  for (ITypeInfo* through : {info, static_cast<ITypeInfo*>(walked.get())}) {
    Outcome outcome = perform(through, object, attach_to_object(), unused);
    EXPECT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(outcome.history, u"Attach\n");
  }
  EXPECT_EQ(object.remote_, static_cast<IUnknown*>(static_cast<ISample*>(&object)));
  // The object has been holding a reference to itself since the calls above. Dropping it must
  // bring the count back to the initial 1, which shows that neither the failed nor the successful
  // calls leaked one.
  object.Attach(nullptr);
  EXPECT_EQ(object.references, 1u);
}

TEST(DispatchTableThreads, ThreadsRacingForTheFirstCallsAllGetTheirAnswers) {
  // Loads type information that no call has used yet, so the threads meet it in its first use.
  ITypeInfo* info = sample_type();
  ASSERT_NE(info, nullptr);
  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so that their first lookups overlap as far as
  // possible instead of following the order of creation.
  std::barrier start(kThreads);
  // Each thread writes only its own element and the vectors are not resized meanwhile, so no lock
  // is needed. An empty optional or a leftover E_FAIL marks a thread that never got that far.
  std::vector<std::optional<Outcome>> got(kThreads);
  std::vector<HRESULT> named(kThreads, E_FAIL);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The object is private to its thread because its history and count are not synchronised;
      // only the type information is shared.
      Sample object;
      LONG referenced = 5;
      start.arrive_and_wait();
      LPOLESTR name = const_cast<LPOLESTR>(u"repeat");
      DISPID id = 0;
      named[t] = DispGetIDsOfNames(info, &name, 1, &id);
      // Calls with the id just looked up, so a wrong answer to the name would also spoil the
      // result. With id 2 this is Repeat of "ab" twice without a separator, hence "abab".
      got[t] = perform(info, object, Call{id, DISPATCH_METHOD, {number(2), text(u"ab")}, {}}, referenced);
    });
  }
  // Joining comes before the results are read and before info is released, since the threads use
  // both.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(named[t], S_OK);
    ASSERT_TRUE(got[t]);
    EXPECT_EQ(got[t]->hr, S_OK);
    EXPECT_EQ(got[t]->result, "BSTR:abab");
  }
  info->Release();
}

}  // namespace
}  // namespace innkeep
