// Activation from the registry: which failure a caller sees for each way a class can be
// missing or broken, the order of the activators, threading models, ProgID lookups, and
// unloading of unused servers.
#include <innkeep/activation.h>
#include <innkeep/activator.h>
#include <innkeep/apartment.h>
#include <innkeep/com_object.h>
#include <innkeep/registry.h>
#include <innkeep/task_memory.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "relay_server.h"
#include "temp_root.h"
#include "test_counter.h"

namespace {

// Creates the key if it is absent, and with an empty value does no more than that. The ASSERT
// macros return from this helper alone, so after a failure here the calling test still goes on.
// The stored size includes the terminating nul, as REG_SZ expects.
void set_value(const std::string& path, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (!value.empty()) {
    ASSERT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

std::string class_key(REFCLSID clsid) { return "CLSID\\" + innkeep::guid_to_string(clsid); }

// RTLD_NOLOAD returns a handle only for a module that is already in the process, so asking does
// not load it. A successful dlopen still adds a reference, and without the dlclose this probe
// would itself keep the server loaded.
bool loaded(const char* module) {
  void* handle = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

class Activation : public ::testing::Test {
 protected:
  // S_OK rather than S_FALSE also shows that the thread was in no apartment before, so one test
  // cannot lean on an apartment left open by another.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  HRESULT create(REFCLSID clsid, DWORD context = CLSCTX_INPROC_SERVER) {
    // The non-null start makes the null check below meaningful: a creation that failed without
    // writing its result would leave the 1 in place.
    void* object = reinterpret_cast<void*>(1);
    HRESULT hr = CoCreateInstance(clsid, nullptr, context, IID_ITestCounter, &object);
    // The object is released at once, so a successful create leaves no live object that would hold
    // its server in memory.
    if (SUCCEEDED(hr))
      static_cast<IUnknown*>(object)->Release();
    else
      EXPECT_EQ(object, nullptr) << "a failed creation leaves a null result";
    return hr;
  }
};

TEST_F(Activation, FailuresCanBeToldApart) {
  // A file that exists but is no shared object, to separate a load that fails from a path that is
  // missing.
  std::string not_a_module = innkeep::test::temp_root() + "/not-a-module.so";
  FILE* f = std::fopen(not_a_module.c_str(), "w");
  std::fputs("plain text", f);
  std::fclose(f);

  // Each row gets a step further than the one before: class key, server key, file, loadable
  // module, entry point, class. The C math library loads but has no DllGetClassObject, while the
  // counter's module has one and refuses this CLSID.
  struct Case {
    const char* what;
    const char* inproc_path;  // null: no InprocServer32 key at all
    bool class_key;
    HRESULT expected;
  } cases[] = {
      {"no class key", nullptr, false, REGDB_E_CLASSNOTREG},
      {"class key without a server", nullptr, true, REGDB_E_CLASSNOTREG},
      {"server file missing", "/nonexistent/Missing.so", true, CO_E_DLLNOTFOUND},
      {"server file not a module", not_a_module.c_str(), true, CO_E_ERRORINDLL},
      {"module without class objects", "libm.so.6", true, CO_E_ERRORINDLL},
      {"module without that class", TEST_COUNTER_PATH, true, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts without the class key, so nothing registered by the previous row remains.
    // The result is not checked because there may be nothing to delete.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, class_key(CLSID_NotHoused).c_str());
    if (c.class_key) set_value(class_key(CLSID_NotHoused), "Not housed");
    if (c.inproc_path) set_value(class_key(CLSID_NotHoused) + "\\InprocServer32", c.inproc_path);
    EXPECT_EQ(create(CLSID_NotHoused), c.expected);
  }
}

TEST_F(Activation, ContextWithoutInprocServerFindsNoServer) {
  set_value(class_key(CLSID_TestCounter), "Counter");
  set_value(class_key(CLSID_TestCounter) + "\\InprocServer32", TEST_COUNTER_PATH);
  // The registration is the same for both calls, so the context alone decides. CLSCTX_LOCAL_SERVER
  // leaves the in-process server out of the search, and CLSCTX_ALL includes it.
  EXPECT_EQ(create(CLSID_TestCounter, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(create(CLSID_TestCounter, CLSCTX_ALL), S_OK);
}

// Opens the key without creating it, unlike set_value, so the path must already exist.
void set_named_value(const std::string& path, const char* name, const char* value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                           static_cast<DWORD>(std::strlen(value) + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Activation, ThreadingModelIsReadFromTheServersKey) {
  const std::string server = class_key(CLSID_TestCounter) + "\\InprocServer32";
  set_value(server, TEST_COUNTER_PATH);
  // The whole word is compared without regard to case: "BOTH" gives both, but "Apartments" matches
  // nothing. A missing value, an unknown word and "Single" all come out as main.
  struct Case {
    const char* value;  // null: no ThreadingModel value
    innkeep::ThreadingModel expected;
  } cases[] = {
      {nullptr, innkeep::ThreadingModel::main},
      {"Apartment", innkeep::ThreadingModel::apartment},
      {"apartment", innkeep::ThreadingModel::apartment},
      {"Free", innkeep::ThreadingModel::free},
      {"BOTH", innkeep::ThreadingModel::both},
      {"Neutral", innkeep::ThreadingModel::neutral},
      {"Single", innkeep::ThreadingModel::main},
      {"Apartments", innkeep::ThreadingModel::main},
      {"", innkeep::ThreadingModel::main},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(no value)");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // Removes what the previous row wrote, so that the row without a value really has none. The
    // first pass finds nothing to delete, hence no check.
    RegDeleteValueA(key, "ThreadingModel");
    RegCloseKey(key);
    if (c.value) set_named_value(server, "ThreadingModel", c.value);
    innkeep::FoundClass found;
    // Preset to something other than main, so the rows that expect main pass only if the lookup
    // wrote the field.
    found.model = innkeep::ThreadingModel::neutral;
    ASSERT_EQ(innkeep::find_class_object({CLSID_TestCounter, CLSCTX_INPROC_SERVER, IID_IClassFactory}, found), S_OK);
    ASSERT_NE(found.object, nullptr);
    EXPECT_EQ(found.model, c.expected);
    // The lookup hands over a reference to the class object, which is given back on each pass.
    static_cast<IUnknown*>(found.object)->Release();
  }
}

// An activator for a rank the platform library already holds: the services' catalog, in-process
// and local servers.
HRESULT stand_in_find(const innkeep::ClassQuery&, innkeep::FoundClass&) { return E_NOTIMPL; }

TEST_F(Activation, ActivatorsAreAskedInTheirOrderForTheContextsTheyServe) {
  static const innkeep::Activator stand_ins[] = {
      {innkeep::ActivatorRank::catalog, CLSCTX_ALL, &stand_in_find},
      {innkeep::ActivatorRank::inproc_server, CLSCTX_ALL, &stand_in_find},
      {innkeep::ActivatorRank::local_server, CLSCTX_ALL, &stand_in_find},
  };
  // False means the activator was refused. The E_NOTIMPL of stand_in_find matches none of the
  // results expected further down.
  for (const innkeep::Activator& stand_in : stand_ins)
    EXPECT_FALSE(innkeep::add_activator(stand_in)) << "a rank holds one activator";
  // The registry names a server for the class that does not house it: a request that reaches the
  // in-process activator fails there, and one asked past it does not reach it.
  set_value(class_key(CLSID_NotHoused), "Not housed");
  set_value(class_key(CLSID_NotHoused) + "\\InprocServer32", TEST_COUNTER_PATH);
  set_value(class_key(CLSID_TestCounter) + "\\InprocServer32", TEST_COUNTER_PATH);
  innkeep::FoundClass found;
  // The in-process server's refusal ends the search: had it gone on to the local servers, the
  // answer would be REGDB_E_CLASSNOTREG, as in the next check.
  EXPECT_EQ(innkeep::find_class_object({CLSID_NotHoused, CLSCTX_ALL, IID_IClassFactory}, found),
            CLASS_E_CLASSNOTAVAILABLE);
  // The counter could be created in-process, so a "not registered" answer shows that the search
  // began past that rank.
  EXPECT_EQ(innkeep::find_class_object_after(innkeep::ActivatorRank::inproc_server,
                                             {CLSID_TestCounter, CLSCTX_ALL, IID_IClassFactory}, found),
            REGDB_E_CLASSNOTREG)
      << "no local server is registered";
  // There is no class object to release after a failed lookup, and the same FoundClass can be used
  // for the next one.
  EXPECT_EQ(found.object, nullptr);
  // The catalog, which has no catalog in this root, declines and the in-process server answers.
  ASSERT_EQ(innkeep::find_class_object_after(innkeep::ActivatorRank::catalog,
                                             {CLSID_TestCounter, CLSCTX_ALL, IID_IClassFactory}, found),
            S_OK);
  ASSERT_NE(found.object, nullptr);
  static_cast<IUnknown*>(found.object)->Release();
  // A context no activator serves finds nothing.
  EXPECT_EQ(innkeep::find_class_object({CLSID_TestCounter, CLSCTX_INPROC_HANDLER, IID_IClassFactory}, found),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, AServerMayActivateOnAnotherThreadWhileItIsAsked) {
  set_value(class_key(CLSID_Relay) + "\\InprocServer32", RELAY_SERVER_PATH);
  // The counter needs its own registration, because the relay's helper thread activates it and the
  // object created below is a counter.
  set_value(class_key(CLSID_TestCounter) + "\\InprocServer32", TEST_COUNTER_PATH);
  // The relay waits at most 20 seconds for its helper thread, whose activation needs the table of
  // servers while the relay's own DllGetClassObject runs.
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Relay, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  ASSERT_EQ(counter->Increment(), S_OK) << "the relay handed on the counter's class object";
  counter->Release();
}

TEST_F(Activation, AServerThatThrowsFailsTheCallAndNothingElse) {
  set_value(class_key(CLSID_Thrower) + "\\InprocServer32", RELAY_SERVER_PATH);
  // The exception stops at the activation call and comes back as an HRESULT, and create also
  // checks that the result pointer was set to null.
  EXPECT_EQ(create(CLSID_Thrower), E_UNEXPECTED);
  set_value(class_key(CLSID_TestCounter) + "\\InprocServer32", TEST_COUNTER_PATH);
  EXPECT_EQ(create(CLSID_TestCounter), S_OK) << "activation goes on working";
  // Without this check the one after the unload would also pass for a module that had not been
  // loaded at all.
  ASSERT_TRUE(loaded(RELAY_SERVER_PATH));
  CoFreeUnusedLibraries();
  EXPECT_FALSE(loaded(RELAY_SERVER_PATH)) << "the call that threw is not counted as still inside the server";
}

// Activation keeps what the registry said of a class while the registry is unchanged; a commit by
// this process or another is seen at the next activation.
TEST_F(Activation, AChangedRegistrationIsSeenAtTheNextActivation) {
  const std::string server = class_key(CLSID_TestCounter) + "\\InprocServer32";
  set_value(server, TEST_COUNTER_PATH);
  ASSERT_EQ(create(CLSID_TestCounter), S_OK);
  // The second creation runs with the registry unchanged, so it can be answered from what the
  // first one read. The failure after the next change then shows that the kept answer was dropped.
  ASSERT_EQ(create(CLSID_TestCounter), S_OK);
  set_value(server, "/nonexistent/Moved.so");
  EXPECT_EQ(create(CLSID_TestCounter), CO_E_DLLNOTFOUND) << "changed here";
  // Runs the registry tool as a child process through the shell and returns its status, 0 for
  // success. The quotes put around the key path in the calls keep the shell from interpreting its
  // backslashes and braces.
  auto reg = [](const std::string& arguments) {
    return std::system((std::string(REG_PATH) + " " + arguments).c_str());
  };
  ASSERT_EQ(reg("add \"HKCR\\" + server + "\" /ve /d " TEST_COUNTER_PATH), 0);
  EXPECT_EQ(create(CLSID_TestCounter), S_OK) << "changed back by another process";
  // Deletes the class key with its InprocServer32 subkey, so the answer turns from a server that
  // loads into a class that is not registered.
  ASSERT_EQ(reg("delete \"HKCR\\" + class_key(CLSID_TestCounter) + "\""), 0);
  EXPECT_EQ(create(CLSID_TestCounter), REGDB_E_CLASSNOTREG) << "removed by another process";
}

TEST_F(Activation, NeedsAnApartment) {
  // Leaves the apartment that SetUp joined. It has to be joined again at the end, or the
  // CoUninitialize in TearDown would have no partner.
  CoUninitialize();
  EXPECT_EQ(create(CLSID_TestCounter), CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

TEST_F(Activation, ProgIdsMapBothWays) {
  // The two directions are separate entries: the ProgID's key holds the CLSID, and the class key
  // holds the ProgID.
  set_value("Test.Counter.1\\CLSID", innkeep::guid_to_string(CLSID_TestCounter));
  set_value(class_key(CLSID_TestCounter) + "\\ProgID", "Test.Counter.1");
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"test.counter.1", &clsid), S_OK) << "ProgIDs compare without case";
  EXPECT_EQ(clsid, CLSID_TestCounter);
  EXPECT_EQ(CLSIDFromProgID(u"Test.Missing", &clsid), CO_E_CLASSSTRING);
  // The variable still held the counter's CLSID from the lookup before, so this shows that a
  // failed lookup overwrites it.
  EXPECT_EQ(clsid, GUID_NULL);
  set_value("Test.Broken\\CLSID", "not a guid");
  // A ProgID whose CLSID text cannot be parsed gives the same code as a ProgID that is not
  // registered.
  EXPECT_EQ(CLSIDFromProgID(u"Test.Broken", &clsid), CO_E_CLASSSTRING);

  LPOLESTR progid = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progid), S_OK);
  EXPECT_EQ(std::u16string(progid), u"Test.Counter.1");
  // The string is allocated for the caller, who frees it with the COM task allocator.
  CoTaskMemFree(progid);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_NotHoused, &progid), REGDB_E_CLASSNOTREG);
  // The pointer still held the address just freed, so null here means the failing call reset it.
  EXPECT_EQ(progid, nullptr);
}

TEST_F(Activation, UnusedServersAreUnloadedAndHeldOnesStay) {
  set_value(class_key(CLSID_TestCounter), "Counter");
  set_value(class_key(CLSID_TestCounter) + "\\InprocServer32", TEST_COUNTER_PATH);
  // The lambda hides the function of the same name, which is why its body says ::loaded.
  auto loaded = [] { return ::loaded(TEST_COUNTER_PATH); };
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(loaded()) << "a live object keeps its server loaded";
  // Drops the last reference to the object. Unloading still waits for the next
  // CoFreeUnusedLibraries, so the order of these two calls matters.
  counter->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(loaded());
  EXPECT_EQ(create(CLSID_TestCounter), S_OK) << "a freed server loads again on demand";
}

}  // namespace
