// ITypeLib and ITypeInfo over a loaded library: reference counting, function descriptions,
// names, documentation, custom data, and the built-in stdole2.tlb.
#include <innkeep/win32_error.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "typelib_sample.h"

using namespace innkeep::typelib;

namespace {

ITypeLib* load_sample() {
  std::vector<uint8_t> bytes = encode(typelib_sample::library());
  ITypeLib* lib = nullptr;
  EXPECT_EQ(innkeep::load_type_library(bytes.data(), bytes.size(), &lib), S_OK);
  return lib;
}

ITypeInfo* book_of(ITypeLib* lib) {
  ITypeInfo* info = nullptr;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(typelib_sample::kIid, &info), S_OK);
  return info;
}

std::u16string take(BSTR b) {
  std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
  SysFreeString(b);
  return s;
}

// A type information outlives the last reference to its library, and keeps it usable.
TEST(TypeLibraryObjects, TypeInformationKeepsItsLibraryAlive) {
  ITypeLib* lib = load_sample();
  ITypeInfo* info = book_of(lib);
  EXPECT_EQ(lib->Release(), 1u) << "the type information holds the library";
  ITypeLib* container = nullptr;
  UINT index = 99;
  ASSERT_EQ(info->GetContainingTypeLib(&container, &index), S_OK);
  EXPECT_EQ(container, lib);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(container->GetTypeInfoCount(), 2u);
  container->Release();

  ITypeInfo* again = nullptr;
  ASSERT_EQ(lib->GetTypeInfo(0, &again), S_OK) << "the library is still alive";
  EXPECT_EQ(again, info) << "one object per type";
  EXPECT_EQ(again->Release(), 1u);
  EXPECT_EQ(info->Release(), 0u);  // the library goes with it; ASan reports any use after this
}

TEST(TypeLibraryObjects, FunctionDescriptionsCarryTypesFlagsAndSlots) {
  ITypeLib* lib = load_sample();
  ITypeInfo* info = book_of(lib);
  lib->Release();
  FUNCDESC* desc = nullptr;
  ASSERT_EQ(info->GetFuncDesc(0, &desc), S_OK);
  EXPECT_EQ(desc->memid, 3);
  EXPECT_EQ(desc->invkind, INVOKE_FUNC);
  EXPECT_EQ(desc->callconv, CC_STDCALL);
  EXPECT_EQ(desc->oVft, static_cast<SHORT>(7 * sizeof(void*))) << "first slot after IDispatch";
  EXPECT_EQ(desc->elemdescFunc.tdesc.vt, VT_HRESULT);
  ASSERT_EQ(desc->cParams, 3);
  const ELEMDESC* params = desc->lprgelemdescParam;
  EXPECT_EQ(params[0].tdesc.vt, VT_BSTR);
  EXPECT_EQ(params[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
  // Next: IGuestBook** -> VT_PTR, VT_PTR, VT_USERDEFINED naming IGuestBook itself.
  ASSERT_EQ(params[1].tdesc.vt, VT_PTR);
  ASSERT_EQ(params[1].tdesc.lptdesc->vt, VT_PTR);
  ASSERT_EQ(params[1].tdesc.lptdesc->lptdesc->vt, VT_USERDEFINED);
  ITypeInfo* target = nullptr;
  ASSERT_EQ(info->GetRefTypeInfo(params[1].tdesc.lptdesc->lptdesc->hreftype, &target), S_OK);
  EXPECT_EQ(target, info);
  target->Release();
  ASSERT_EQ(params[2].tdesc.vt, VT_PTR);
  EXPECT_EQ(params[2].tdesc.lptdesc->vt, VT_I4);
  EXPECT_EQ(params[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  info->ReleaseFuncDesc(desc);

  ASSERT_EQ(info->GetFuncDesc(1, &desc), S_OK);
  EXPECT_EQ(desc->invkind, INVOKE_PROPERTYGET);
  EXPECT_EQ(desc->wFuncFlags, FUNCFLAG_FHIDDEN);
  EXPECT_EQ(desc->oVft, static_cast<SHORT>(8 * sizeof(void*)));
  info->ReleaseFuncDesc(desc);
  EXPECT_EQ(info->GetFuncDesc(2, &desc), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(desc, nullptr);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cbSizeVft, 9 * sizeof(void*));
  EXPECT_EQ(attr->lcid, 0x409u);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 2);
  info->ReleaseTypeAttr(attr);
  info->Release();
}

TEST(TypeLibraryObjects, NamesMapToMemberIdsWithoutRegardToCase) {
  ITypeLib* lib = load_sample();
  ITypeInfo* info = book_of(lib);
  const struct {
    std::vector<const char16_t*> names;
    std::vector<MEMBERID> ids;
    HRESULT expected;
  } cases[] = {
      {{u"Sign"}, {3}, S_OK},
      {{u"sIGN", u"guest", u"COUNT"}, {3, 0, 2}, S_OK},
      {{u"count"}, {4}, S_OK},
      {{u"Sign", u"Nobody"}, {3, MEMBERID_NIL}, DISP_E_UNKNOWNNAME},
      {{u"Erase", u"Guest"}, {MEMBERID_NIL, MEMBERID_NIL}, DISP_E_UNKNOWNNAME},
  };
  for (const auto& c : cases) {
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    std::vector<MEMBERID> ids(names.size(), 12345);
    EXPECT_EQ(info->GetIDsOfNames(names.data(), static_cast<UINT>(names.size()), ids.data()), c.expected);
    EXPECT_EQ(ids, c.ids);
  }

  BSTR names[4] = {};
  UINT count = 0;
  ASSERT_EQ(info->GetNames(3, names, 4, &count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(take(names[0]), u"Sign");
  EXPECT_EQ(take(names[1]), u"Guest");
  EXPECT_EQ(take(names[2]), u"Next");
  EXPECT_EQ(take(names[3]), u"Count");
  ASSERT_EQ(info->GetNames(3, names, 2, &count), S_OK);
  EXPECT_EQ(count, 2u) << "stops at the caller's capacity";
  take(names[0]);
  take(names[1]);
  EXPECT_EQ(info->GetNames(77, names, 4, &count), TYPE_E_ELEMENTNOTFOUND);

  OLECHAR buffer[] = u"guestbook";
  BOOL found = FALSE;
  ASSERT_EQ(lib->IsName(buffer, 0, &found), S_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(std::u16string(buffer), u"GuestBook") << "rewritten in the library's case";
  OLECHAR missing[] = u"Nowhere";
  ASSERT_EQ(lib->IsName(missing, 0, &found), S_OK);
  EXPECT_FALSE(found);

  OLECHAR sign[] = u"SIGN";
  ITypeInfo* infos[2] = {};
  MEMBERID ids[2] = {};
  USHORT capacity = 2;
  ASSERT_EQ(lib->FindName(sign, 0, infos, ids, &capacity), S_OK);
  ASSERT_EQ(capacity, 1);
  EXPECT_EQ(infos[0], info);
  EXPECT_EQ(ids[0], 3);
  infos[0]->Release();
  info->Release();
  lib->Release();
}

TEST(TypeLibraryObjects, DocumentationAndCustomData) {
  ITypeLib* lib = load_sample();
  ITypeInfo* info = book_of(lib);
  BSTR name = nullptr, help = nullptr, file = nullptr;
  DWORD context = 0;
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, &context, &file), S_OK);
  EXPECT_EQ(take(name), u"GUESTBOOKLib");
  EXPECT_EQ(take(help), u"Guest book");
  EXPECT_EQ(take(file), u"guests.hlp");
  EXPECT_EQ(context, 42u);
  ASSERT_EQ(info->GetDocumentation(3, &name, &help, &context, nullptr), S_OK);
  EXPECT_EQ(take(name), u"Sign");
  EXPECT_EQ(take(help), u"Adds a line");
  EXPECT_EQ(context, 9u);
  ASSERT_EQ(info->GetDocumentation(4, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(help, nullptr) << "no help string: a null BSTR";
  EXPECT_EQ(info->GetDocumentation(77, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(lib->GetDocumentation(2, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

  ITypeLib2* lib2 = nullptr;
  ASSERT_EQ(lib->QueryInterface(IID_ITypeLib2, reinterpret_cast<void**>(&lib2)), S_OK);
  VARIANT value;
  ASSERT_EQ(lib2->GetCustData(typelib_sample::kNote, &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.bstrVal), u"library note");
  VariantClear(&value);
  lib2->Release();

  ITypeInfo2* info2 = nullptr;
  ASSERT_EQ(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)), S_OK);
  ASSERT_EQ(info2->GetCustData(typelib_sample::kLevel, &value), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, -5);
  ASSERT_EQ(info2->GetCustData(typelib_sample::kNote, &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY) << "absent custom data";
  ASSERT_EQ(info2->GetFuncCustData(0, typelib_sample::kNote, &value), S_OK);
  EXPECT_EQ(value.lVal, 12);
  CUSTDATA all{};
  ASSERT_EQ(info2->GetAllFuncCustData(0, &all), S_OK);
  ASSERT_EQ(all.cCustData, 1u);
  EXPECT_EQ(all.prgCustData[0].guid, typelib_sample::kNote);
  ClearCustData(&all);
  EXPECT_EQ(all.prgCustData, nullptr);
  EXPECT_EQ(info2->GetFuncCustData(5, typelib_sample::kNote, &value), TYPE_E_ELEMENTNOTFOUND);
  UINT index = 0;
  ASSERT_EQ(info2->GetFuncIndexOfMemId(4, INVOKE_PROPERTYGET, &index), S_OK);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(info2->GetFuncIndexOfMemId(4, INVOKE_PROPERTYPUT, &index), TYPE_E_ELEMENTNOTFOUND);
  info2->Release();
  info->Release();
  lib->Release();
}

// stdole2.tlb is built in: by file name and through the registry by identity, with no file.
TEST(TypeLibraryObjects, TheStandardLibraryIsBuiltIn) {
  ITypeLib* by_file = nullptr;
  ITypeLib* by_id = nullptr;
  ASSERT_EQ(LoadTypeLib(u"stdole2.tlb", &by_file), S_OK);
  ASSERT_EQ(LoadRegTypeLib(LIBID_STDOLE, 2, 0, 0, &by_id), S_OK);
  EXPECT_EQ(by_file, by_id);
  const struct {
    GUID iid;
    WORD functions;
    WORD vtable;
  } rows[] = {{IID_IUnknown, 3, 3 * sizeof(void*)}, {IID_IDispatch, 4, 7 * sizeof(void*)}};
  for (const auto& row : rows) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(by_id->GetTypeInfoOfGuid(row.iid, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cFuncs, row.functions);
    EXPECT_EQ(attr->cbSizeVft, row.vtable);
    info->ReleaseTypeAttr(attr);
    info->Release();
  }
  ITypeInfo* dispatch = nullptr;
  ASSERT_EQ(by_id->GetTypeInfoOfGuid(IID_IDispatch, &dispatch), S_OK);
  HREFTYPE base = 0;
  ITypeInfo* unknown = nullptr;
  ASSERT_EQ(dispatch->GetRefTypeOfImplType(0, &base), S_OK);
  ASSERT_EQ(dispatch->GetRefTypeInfo(base, &unknown), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(unknown->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IUnknown);
  unknown->ReleaseTypeAttr(attr);
  unknown->Release();
  dispatch->Release();
  ITypeLib* other = nullptr;
  EXPECT_EQ(LoadRegTypeLib(LIBID_STDOLE, 3, 0, 0, &other), TYPE_E_LIBNOTREGISTERED) << "only version 2 is built in";
  by_file->Release();
  by_id->Release();
}

TEST(TypeLibraryObjects, MissingArgumentsAndIndexesAreRefused) {
  ITypeLib* lib = load_sample();
  ITypeInfo* info = book_of(lib);
  ITypeLib* none = nullptr;
  ITypeInfo* out = reinterpret_cast<ITypeInfo*>(1);
  BSTR path = nullptr;
  const struct {
    const char* call;
    HRESULT result;
    HRESULT expected;
  } cases[] = {
      {"LoadTypeLib without a file", LoadTypeLib(nullptr, &none), E_INVALIDARG},
      {"LoadTypeLib without an out-pointer", LoadTypeLib(u"stdole2.tlb", nullptr), E_POINTER},
      {"RegisterTypeLib without a library", RegisterTypeLib(nullptr, u"/x.tlb", nullptr), E_INVALIDARG},
      {"RegisterTypeLib without a path", RegisterTypeLib(lib, nullptr, nullptr), E_INVALIDARG},
      {"QueryPathOfRegTypeLib without an out-pointer", QueryPathOfRegTypeLib(typelib_sample::kLibid, 3, 7, 0, nullptr),
       E_INVALIDARG},
      {"QueryPathOfRegTypeLib of an unregistered library",
       QueryPathOfRegTypeLib(typelib_sample::kLibid, 3, 7, 0, &path), TYPE_E_LIBNOTREGISTERED},
      {"GetTypeInfo past the end", lib->GetTypeInfo(2, &out), TYPE_E_ELEMENTNOTFOUND},
      {"GetRefTypeInfo of an unknown reference", info->GetRefTypeInfo(99, &out), TYPE_E_ELEMENTNOTFOUND},
      {"GetRefTypeOfImplType without an out-pointer", info->GetRefTypeOfImplType(0, nullptr), E_INVALIDARG},
      {"GetTypeAttr without an out-pointer", info->GetTypeAttr(nullptr), E_INVALIDARG},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
  EXPECT_EQ(out, nullptr) << "failed lookups clear their out-pointer";
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(lib->GetTypeInfoCount(), 2u) << "nothing was lost";
  info->Release();
  lib->Release();
}

}  // namespace

namespace {

// The working folder is gone: a relative path has no absolute form, and the file system throws
// while the path to register is worked out.
TEST(TypeLibraryLoading, AFailureInsideIsItsResultAndLoadsNothing) {
  std::filesystem::path before = std::filesystem::current_path();
  std::string gone = (std::filesystem::temp_directory_path() / "innkeep-gone-XXXXXX").string();
  ASSERT_NE(mkdtemp(gone.data()), nullptr);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(LoadTypeLibEx(u"Sample.tlb", REGKIND_REGISTER, &lib), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(lib, nullptr);
  std::filesystem::current_path(before);
}

}  // namespace
