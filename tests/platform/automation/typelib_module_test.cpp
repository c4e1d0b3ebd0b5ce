// A type library carried as TYPELIB resource 1 of a module loads like the .tlb file it came
// from, and registers with the module as its file.
#include <gtest/gtest.h>

#include <string>

#include "Quorvath.h"
#include "innkeep/codepage.h"
#include "innkeep/typelib.h"

namespace {

std::u16string module_path() { return innkeep::to_utf16(TYPELIB_MODULE); }

TEST(TypeLibraryModules, AModulesTypeLibraryLoadsAndRegistersWithTheModule) {
  ITypeLib* lib = nullptr;
  ASSERT_EQ(LoadTypeLib(module_path().c_str(), &lib), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_QUORVATHLib);
  lib->ReleaseTLibAttr(attr);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IReservation, &info), S_OK);
  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->cFuncs, 13);
  info->ReleaseTypeAttr(type);
  info->Release();

  ASSERT_EQ(RegisterTypeLib(lib, module_path().c_str(), nullptr), S_OK);
  lib->Release();
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_QUORVATHLib, 1, 0, 0, &path), S_OK);
  EXPECT_EQ(std::u16string(path), module_path());
  SysFreeString(path);
  ITypeLib* again = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_QUORVATHLib, 1, 0, 0, &again), S_OK) << "loaded back from the module";
  again->Release();
  EXPECT_EQ(UnRegisterTypeLib(LIBID_QUORVATHLib, 1, 0, 0, SYS_WIN32), S_OK);
}

}  // namespace
