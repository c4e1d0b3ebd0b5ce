// Self-registration of a file: %MODULE% as the path the file was loaded from (quotes and all),
// and the type library taken from the ".tlb" beside a module that carries none.
#include <frame/registration.h>

#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/module.h>
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "class_registry_value.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

using innkeep::test::class_registry_value;

// Loads the module from `module_path`, runs one of its exported entry points and unloads it again.
// E_FAIL also stands for a module that does not load or has no such export, so a test that expects
// only a failure cannot tell these from a refused registration.
HRESULT call(const std::string& module_path, const char* entry_point) {
  HMODULE module = LoadLibraryA(module_path.c_str());
  if (module == nullptr) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, entry_point));
  HRESULT hr = entry != nullptr ? entry() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

// An extension counts only after the last separator: "/opt/in.keep/Pindrawell" keeps its folder's
// dot and gains ".tlb", while "Quorvath.tar.so" loses just ".so". A backslash and a drive's colon
// separate too, so "C:Quorvath.DLL" has the help directory "C:".
TEST(RegistrationPaths, FallbackAndHelpDirectoryAndQuoting) {
  struct Case {
    const char* path;
    const char* fallback;
    const char* help_directory;
  } cases[] = {
      {"/opt/innkeep/Quorvath.so", "/opt/innkeep/Quorvath.tlb", "/opt/innkeep/"},
      {"/opt/in.keep/Pindrawell", "/opt/in.keep/Pindrawell.tlb", "/opt/in.keep/"},  // a dot in a folder
      {"/opt/in.keep/Quorvath.tar.so", "/opt/in.keep/Quorvath.tar.tlb", "/opt/in.keep/"},
      {"Pindrawell", "Pindrawell.tlb", ""},
      {"C:\\innkeep\\Quorvath.DLL", "C:\\innkeep\\Quorvath.tlb", "C:\\innkeep\\"},
      {"C:Quorvath.DLL", "C:Quorvath.tlb", "C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(frame::type_library_fallback_path(c.path), c.fallback);
    EXPECT_EQ(frame::help_directory(c.path), c.help_directory);
  }
  EXPECT_EQ(frame::script_quoted("/srv/o'neil's/Quorvath.so"), "/srv/o''neil''s/Quorvath.so");
}

class Registration : public ::testing::Test {
 protected:
  // S_OK rather than S_FALSE means that the thread was not initialized before, so each test
  // depends on the previous one's CoUninitialize.
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(Registration, ModulePathWithQuotesReachesTheRegistryAsItIs) {
  // The apostrophe is the point of this name: left undoubled, it would end a quoted string in the
  // registration script early.
  fs::path folder = fs::path(innkeep::test::temp_root()) / "the innkeeper's build";
  fs::create_directories(folder);
  fs::path copy = folder / "Quorvath.so";
  // Without options copy_file throws if the target exists, so the root must hold no earlier copy.
  fs::copy_file(QUORVATH_PATH, copy);
  ASSERT_EQ(call(copy.string(), "DllRegisterServer"), S_OK);
  EXPECT_EQ(class_registry_value("CLSID\\{B8EDD5E0-0BA2-4C16-B30D-DA6EA5679E49}\\InprocServer32"), copy.string());
  EXPECT_EQ(class_registry_value("TypeLib\\{35D41D98-6292-4E97-9D76-D844271C95D1}\\1.0\\0\\win32"), copy.string());
  EXPECT_EQ(class_registry_value("TypeLib\\{35D41D98-6292-4E97-9D76-D844271C95D1}\\1.0\\HELPDIR"),
            folder.string() + "/");
}

TEST_F(Registration, ModuleWithoutALibraryUsesTheTlbBesideItOrFails) {
  fs::path folder = fs::path(innkeep::test::temp_root()) / "counter";
  fs::create_directories(folder);
  fs::path copy = folder / "TestCounter.so";
  fs::copy_file(TEST_COUNTER_PATH, copy);
  // This has to run before the ".tlb" is copied in below; the same module file then registers, so
  // the library alone makes the difference.
  HRESULT without = call(copy.string(), "DllRegisterServer");
  EXPECT_TRUE(FAILED(without)) << "neither the module nor a .tlb beside it holds a library";

  fs::copy_file(QUORVATH_TLB_PATH, folder / "TestCounter.tlb");
  ASSERT_EQ(call(copy.string(), "DllRegisterServer"), S_OK);
  // The key carries the identity of the library that was copied in, not the module's own LIBID,
  // and its path names the ".tlb" instead of the module.
  EXPECT_EQ(class_registry_value("TypeLib\\{35D41D98-6292-4E97-9D76-D844271C95D1}\\1.0\\0\\win32"),
            (folder / "TestCounter.tlb").string());
  EXPECT_EQ(call(copy.string(), "DllUnregisterServer"), S_OK);
  EXPECT_EQ(class_registry_value("TypeLib\\{35D41D98-6292-4E97-9D76-D844271C95D1}\\1.0"), "<missing>");
}

TEST_F(Registration, AModuleWhoseLibraryCannotBeReadRegistersNothing) {
  std::ifstream original(QUORVATH_PATH, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  size_t library = bytes.find("IKTL");
  ASSERT_NE(library, std::string::npos);
  bytes[library] = 'X';  // the embedded library's magic: it no longer reads
  fs::path copy = fs::path(innkeep::test::temp_root()) / "Quorvath.so";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(copy, std::ios::binary) << bytes;
  EXPECT_TRUE(FAILED(call(copy.string(), "DllRegisterServer")));
  char name[256] = {};
  DWORD size = sizeof name;
  // Index 0 already answering "no more items" means that the root has no subkey at all, so this
  // holds only in a registry that started out empty.
  EXPECT_EQ(RegEnumKeyExA(HKEY_CLASSES_ROOT, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS)
      << "the classes written before the library failed are taken back: " << name;
}

}  // namespace
