// Registering and unregistering the contract libraries: the exact registry entries, the
// imports of RESERVATIONSYSTEMLib and OSTRUPELLib through the registry, and the shared
// Interface key of IReservation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "Bravinstel.h"
#include "Kelvadine.h"
#include "Ostrupel.h"
#include "Quorvath.h"
#include "Telmundra.h"
#include "Zuloquent.h"
#include "innkeep/registry_tree.h"
#include "typelib_testing.h"

using namespace typelib_testing;

namespace {

// Every key and value under HKEY_CLASSES_ROOT, one line each: "path" for a key,
// "path|name=data" for a value ("@" names the default value).
std::set<std::string> dump() {
  std::set<std::string> lines;
  innkeep::RegistryTree tree;
  // A failed read gives an empty set instead of a test failure, so a caller sees it as a registry
  // with no entries.
  if (innkeep::read_registry_tree(HKEY_CLASSES_ROOT, nullptr, tree) != ERROR_SUCCESS) return lines;
  // The lambda receives itself as `self` because a lambda cannot name itself in its own body; the
  // recursion below passes it on.
  auto walk = [&](auto& self, const innkeep::RegistryTree& node) -> void {
    // A node with an empty path gets no key line, though its values are still listed below.
    if (!node.path.empty()) lines.insert(node.path);
    for (const auto& value : node.values) {
      // Trimmed on a copy: string data may be stored with its terminating NUL, which would make it
      // differ from the plain expected text.
      std::string data = value.data;
      while (!data.empty() && data.back() == '\0') data.pop_back();
      // For example, the value Version with data 1.0 under Interface\{iid}\TypeLib becomes
      // "Interface\{iid}\TypeLib|Version=1.0".
      lines.insert(node.path + "|" + (value.name.empty() ? "@" : value.name) + "=" + data);
    }
    for (const auto& sub : node.subkeys) self(self, sub);
  };
  walk(walk, tree);
  return lines;
}

// The lines of `after` that `before` lacks; set_difference needs sorted ranges, which std::set
// supplies. A changed value counts as a new line here and as a lost one when the arguments are
// swapped, so both directions together prove that nothing changed.
std::set<std::string> added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::set<std::string> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(out, out.end()));
  return out;
}

// HKCR\TypeLib and HKCR\Interface are shared parents that exist on every machine and that
// registration never removes; each test starts from a registry that has them.
class TypeLibraryRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* parent : {"TypeLib", "Interface"}) {
      HKEY key;
      // Opens the key when it already exists, so the set-up can be repeated. A failure here ends
      // the test before its body runs.
      ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, parent, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
  }
};

// narrow() turns each UTF-16 unit into one char, so the comparison with registry text holds for
// ASCII paths.
std::string path_of(const char* file) { return narrow(tlb_path(file)); }

// Loads the file and registers it with its own folder as the help directory. load() has already
// recorded a test failure when it returns an empty Ref; E_FAIL then keeps the null pointer out of
// RegisterTypeLib.
HRESULT register_library(const char* file) {
  Ref<ITypeLib> lib = load(file);
  if (!lib) return E_FAIL;
  return RegisterTypeLib(lib.get(), tlb_path(file).c_str(), tlb_path("").c_str());
}

// Nine lines for one interface: four keys and five values. Both proxy keys name the same class,
// and the TypeLib value holds the library that describes the interface, which is the part a later
// registration can overwrite.
std::set<std::string> interface_entries(const std::string& iid, const std::string& name, const std::string& libid) {
  const std::string key = "Interface\\" + iid;
  return {key,
          key + "|@=" + name,
          key + "\\ProxyStubClsid",
          key + "\\ProxyStubClsid|@={00020424-0000-0000-C000-000000000046}",
          key + "\\ProxyStubClsid32",
          key + "\\ProxyStubClsid32|@={00020424-0000-0000-C000-000000000046}",
          key + "\\TypeLib",
          key + "\\TypeLib|@=" + libid,
          key + "\\TypeLib|Version=1.0"};
}

// Ten lines for one library: six keys and four values. The "0" below the version is the locale,
// matching the zero passed to UnRegisterTypeLib. The key of the library itself has no value, and
// HELPDIR ends in a slash because path_of("") appends an empty file name to the folder.
std::set<std::string> library_entries(const std::string& libid, const std::string& help, const char* file) {
  const std::string key = "TypeLib\\" + libid;
  return {key,
          key + "\\1.0",
          key + "\\1.0|@=" + help,
          key + "\\1.0\\0",
          key + "\\1.0\\0\\win32",
          key + "\\1.0\\0\\win32|@=" + path_of(file),
          key + "\\1.0\\FLAGS",
          key + "\\1.0\\FLAGS|@=0",
          key + "\\1.0\\HELPDIR",
          key + "\\1.0\\HELPDIR|@=" + path_of("")};
}

// The sets are compared whole, so a surplus entry fails the test just as a missing one does.
TEST_F(TypeLibraryRegistration, WritesExactlyTheStandardEntriesAndRemovesThem) {
  const std::string kelvadine = innkeep::guid_to_string(LIBID_KELVADINELib);
  std::set<std::string> expected = library_entries(kelvadine, "Kelvadine 1.0 Type Library", "Kelvadine.tlb");
  // Only the dual interfaces get Interface keys; the class gets none from the library.
  expected.merge(
      interface_entries(innkeep::guid_to_string(IID_IReservationTransfer), "IReservationTransfer", kelvadine));
  // With both interfaces merged in, 10 + 9 + 9 = 28 lines are expected; their keys differ, so none
  // collapse in the set.
  expected.merge(interface_entries(innkeep::guid_to_string(IID_IReservation), "IReservation", kelvadine));

  std::set<std::string> before = dump();
  ASSERT_EQ(register_library("Kelvadine.tlb"), S_OK);
  std::set<std::string> after = dump();
  EXPECT_EQ(added(before, after), expected);
  // Swapped arguments list what disappeared, including the old line of a value that was
  // overwritten.
  EXPECT_TRUE(added(after, before).empty()) << "registration removed something";

  // Registering again changes nothing.
  ASSERT_EQ(register_library("Kelvadine.tlb"), S_OK);
  EXPECT_EQ(dump(), after);

  ASSERT_EQ(UnRegisterTypeLib(LIBID_KELVADINELib, 1, 0, 0, SYS_WIN32), S_OK);
  // Equality with the first dump shows that no empty parent key is left behind.
  EXPECT_EQ(dump(), before);
}

TEST_F(TypeLibraryRegistration, CustomInterfacesGetNoInterfaceKeys) {
  std::set<std::string> before = dump();
  ASSERT_EQ(register_library("Zuloquent.tlb"), S_OK);
  // The ten library lines are the whole difference; an Interface key for one of its types would
  // show up as an extra line.
  EXPECT_EQ(added(before, dump()), library_entries(innkeep::guid_to_string(LIBID_ZULOQUENTLib),
                                                   "Zuloquent 1.0 Type Library", "Zuloquent.tlb"));
  ASSERT_EQ(UnRegisterTypeLib(LIBID_ZULOQUENTLib, 1, 0, 0, SYS_WIN32), S_OK);
  EXPECT_EQ(dump(), before);
}

// IReservation's Interface key belongs to whichever library registered last; unregistering
// another library that also describes it leaves it alone.
TEST_F(TypeLibraryRegistration, TheSharedReservationKeyFollowsTheLastRegistration) {
  // The "|@=" ending selects the default value, so the Version value under the same key does not
  // match.
  const std::string typelib_value = "Interface\\" + innkeep::guid_to_string(IID_IReservation) + "\\TypeLib|@=";
  // Dumps the registry anew at each call, so it reports the current owner. The rfind at position 0
  // is a prefix test, and what follows the prefix is the library's GUID; "none" means the value is
  // absent.
  auto owner = [&] {
    for (const auto& line : dump())
      if (line.rfind(typelib_value, 0) == 0) return line.substr(typelib_value.size());
    return std::string("none");
  };
  std::set<std::string> before = dump();
  ASSERT_EQ(register_library("Quorvath.tlb"), S_OK);
  EXPECT_EQ(owner(), innkeep::guid_to_string(LIBID_QUORVATHLib));
  ASSERT_EQ(register_library("Kelvadine.tlb"), S_OK);
  // The second registration replaced the GUID that the first one wrote.
  EXPECT_EQ(owner(), innkeep::guid_to_string(LIBID_KELVADINELib));

  // Quorvath is still registered but no longer named by the key, so its removal has to compare the
  // owner before deleting anything there.
  ASSERT_EQ(UnRegisterTypeLib(LIBID_QUORVATHLib, 1, 0, 0, SYS_WIN32), S_OK);
  EXPECT_EQ(owner(), innkeep::guid_to_string(LIBID_KELVADINELib));
  Ref<ITypeLib> gone;
  // Shows that Quorvath itself is gone, and that the surviving key is not the result of an
  // unregistration that did nothing.
  EXPECT_EQ(LoadRegTypeLib(LIBID_QUORVATHLib, 1, 0, 0, gone.out()), TYPE_E_LIBNOTREGISTERED);

  ASSERT_EQ(UnRegisterTypeLib(LIBID_KELVADINELib, 1, 0, 0, SYS_WIN32), S_OK);
  EXPECT_EQ(owner(), "none");
  // Neither library leaves entries behind, even though they were removed in the order they were
  // registered.
  EXPECT_EQ(dump(), before);
}

TEST_F(TypeLibraryRegistration, UnregisteringWhatIsNotRegisteredFailsAndTouchesNothing) {
  ASSERT_EQ(register_library("Quorvath.tlb"), S_OK);
  std::set<std::string> before = dump();
  // Two different misses: this library has no key at all, while the next call names a registered
  // library with a version, 2.0, that is not there.
  EXPECT_EQ(UnRegisterTypeLib(LIBID_KELVADINELib, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  EXPECT_EQ(UnRegisterTypeLib(LIBID_QUORVATHLib, 2, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  EXPECT_EQ(dump(), before);
}

TEST_F(TypeLibraryRegistration, RegisteredLibrariesAreFoundByIdentityAndVersion) {
  ASSERT_EQ(register_library("Quorvath.tlb"), S_OK);
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_QUORVATHLib, 1, 0, 0, &path), S_OK);
  // text() also frees the BSTR that the query allocated.
  EXPECT_EQ(narrow(text(path)), path_of("Quorvath.tlb"));

  // With 1.0 registered, a request for 1.1 fails because a lower minor version cannot stand in for
  // a higher one, and 2.0 fails because the major version must match.
  const struct {
    WORD major, minor;
    HRESULT expected;
  } versions[] = {{1, 0, S_OK}, {1, 1, TYPE_E_LIBNOTREGISTERED}, {2, 0, TYPE_E_LIBNOTREGISTERED}};
  for (const auto& v : versions) {
    Ref<ITypeLib> lib;
    EXPECT_EQ(LoadRegTypeLib(LIBID_QUORVATHLib, v.major, v.minor, LOCALE_EN_US, lib.out()), v.expected)
        << v.major << "." << v.minor;
    // A failed load must leave the output pointer null, so the Ref is filled exactly when S_OK is
    // expected.
    EXPECT_EQ(static_cast<bool>(lib), v.expected == S_OK);
  }
  Ref<ITypeLib> unknown;
  EXPECT_EQ(LoadRegTypeLib(LIBID_OSTRUPELLib, 1, 0, 0, unknown.out()), TYPE_E_LIBNOTREGISTERED);
}

// RESERVATIONSYSTEMLib and OSTRUPELLib describe their class's interface only through their
// import of BRAVINSTELLib, which is found through the registry.
TEST_F(TypeLibraryRegistration, SubscriberLibrariesResolveTheirInterfaceOnceBravinstelIsRegistered) {
  const struct {
    const char* file;
    GUID clsid;
  } subscribers[] = {{"Telmundra.tlb", CLSID_ReservationSystem}, {"Ostrupel.tlb", CLSID_ReservationBilling}};
  // The body unregisters Bravinstel before it ends, so the second row also begins with the import
  // unresolvable.
  for (const auto& row : subscribers) {
    SCOPED_TRACE(row.file);
    Ref<ITypeLib> lib = load(row.file);
    Ref<ITypeInfo> coclass = type_of(lib.get(), row.clsid);
    ASSERT_TRUE(coclass);
    Ref<ITypeInfo> target;
    // impl_type first asks for the reference and then resolves it, returning the failure of
    // whichever step fails.
    EXPECT_EQ(impl_type(coclass.get(), 0, target), TYPE_E_LIBNOTREGISTERED);
    EXPECT_FALSE(target);
    Ref<ITypeInfo> none;
    // Rules out a local definition, so the success further down can only come through the import.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IReservationSystem, none.out()), TYPE_E_ELEMENTNOTFOUND)
        << "the interface is not defined here";

    ASSERT_EQ(register_library("Bravinstel.tlb"), S_OK);
    // Uses the same coclass object as the failed call, without reloading the library.
    ASSERT_EQ(impl_type(coclass.get(), 0, target), S_OK) << "the failed attempt is not remembered";
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(target->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IReservationSystem);
    EXPECT_EQ(attr->cFuncs, 1);
    // The attributes belong to the type info that handed them out and must go back to it after
    // their last use.
    target->ReleaseTypeAttr(attr);
    EXPECT_EQ(library_of(target.get()), LIBID_BRAVINSTELLib);
    EXPECT_EQ(help_of(target.get(), 1), u"Create the reservation in the system.");

    ASSERT_EQ(UnRegisterTypeLib(LIBID_BRAVINSTELLib, 1, 0, 0, SYS_WIN32), S_OK);
    // Loaded anew instead of reusing `lib`, whose import has already been resolved.
    Ref<ITypeLib> fresh = load(row.file);
    Ref<ITypeInfo> again;
    // The temporary Ref from type_of lives until the end of the statement, which keeps the raw
    // pointer valid during the call.
    EXPECT_EQ(impl_type(type_of(fresh.get(), row.clsid).get(), 0, again), TYPE_E_LIBNOTREGISTERED);
  }
}

TEST_F(TypeLibraryRegistration, LoadTypeLibExRegistersOnRequest) {
  Ref<ITypeLib> lib;
  // No separate RegisterTypeLib call follows; the path query below succeeds through this flag
  // alone. REGKIND_NONE further down is the counterpart that loads without registering.
  ASSERT_EQ(LoadTypeLibEx(tlb_path("Ostrupel.tlb").c_str(), REGKIND_REGISTER, lib.out()), S_OK);
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_OSTRUPELLib, 1, 0, 0, &path), S_OK);
  EXPECT_EQ(narrow(text(path)), path_of("Ostrupel.tlb"));
  Ref<ITypeLib> plain;
  ASSERT_EQ(LoadTypeLibEx(tlb_path("Zuloquent.tlb").c_str(), REGKIND_NONE, plain.out()), S_OK);
  EXPECT_EQ(QueryPathOfRegTypeLib(LIBID_ZULOQUENTLib, 1, 0, 0, &path), TYPE_E_LIBNOTREGISTERED);
}

// How the automation marshaler finds an interface's description: through its Interface key.
TEST_F(TypeLibraryRegistration, ARegisteredInterfaceIsDescribedByTheLibraryItsKeyNames) {
  Ref<ITypeInfo> info;
  // No library has been registered in this test yet, so the lookup has no Interface key to start
  // from.
  EXPECT_EQ(innkeep::registered_interface_type_info(IID_IReservation, info.out()), REGDB_E_IIDNOTREG);
  EXPECT_FALSE(info);
  ASSERT_EQ(register_library("Bravinstel.tlb"), S_OK);
  ASSERT_EQ(innkeep::registered_interface_type_info(IID_IReservation, info.out()), S_OK);
  EXPECT_EQ(library_of(info.get()), LIBID_BRAVINSTELLib);
  EXPECT_EQ(help_of(info.get(), 6), u"The date the guest will leave at the hotel");
  // out() releases the description held from the successful lookup before this call starts.
  EXPECT_EQ(innkeep::registered_interface_type_info(IID_IWebPageCache, info.out()), REGDB_E_IIDNOTREG)
      << "custom interfaces are not the automation marshaler's";
}

}  // namespace
