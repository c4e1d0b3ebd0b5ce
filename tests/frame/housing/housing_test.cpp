// The frame's in-process housing, exercised through the platform's activation as a client sees
// it: exports, class factory lock rules, aggregation, construction failure and the trace.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/debug_output.h>
#include <innkeep/module.h>
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "test_counter.h"

namespace {

void set_default(const std::string& path, const std::string& value, const char* name = "") {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string class_key(REFCLSID clsid) { return "CLSID\\" + innkeep::guid_to_string(clsid); }

void register_server(REFCLSID clsid, const std::string& path) {
  set_default(class_key(clsid), "Test Class");
  set_default(class_key(clsid) + "\\InprocServer32", path);
}

INNKEEP_GUID(kUnknownIid, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
INNKEEP_GUID(kProbe, 0x6A1D2C20, 0x5E4B, 0x4F7A, 0x9C, 0x21, 0x3B, 0x7E, 0x40, 0x11, 0xA2, 0x01);

class Housing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    register_server(CLSID_TestCounter, TEST_COUNTER_PATH);
    module_ = LoadLibraryA(TEST_COUNTER_PATH);
    ASSERT_NE(module_, nullptr);
    get_class_object_ = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module_, "DllGetClassObject"));
    can_unload_now_ = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module_, "DllCanUnloadNow"));
    ASSERT_NE(get_class_object_, nullptr);
    ASSERT_NE(can_unload_now_, nullptr);
  }
  void TearDown() override {
    FreeLibrary(module_);
    CoUninitialize();
  }

  IClassFactory* factory() {
    IClassFactory* f = nullptr;
    EXPECT_EQ(get_class_object_(CLSID_TestCounter, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    return f;
  }

  HMODULE module_ = nullptr;
  DllGetClassObjectFunction get_class_object_ = nullptr;
  DllCanUnloadNowFunction can_unload_now_ = nullptr;
};

TEST_F(Housing, CreatesThroughActivationAndCountsCalls) {
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  counter->Increment();
  counter->Increment();
  LONG value = 0;
  ASSERT_EQ(counter->Get(&value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(can_unload_now_(), S_FALSE) << "a live object holds the module";
  EXPECT_EQ(counter->Release(), 0u);
  EXPECT_EQ(can_unload_now_(), S_OK);
}

TEST_F(Housing, FactoryHeldBeyondTheModulesOwnReferenceLocksTheModule) {
  EXPECT_EQ(can_unload_now_(), S_OK);
  IClassFactory* f = factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(can_unload_now_(), S_FALSE);
  IClassFactory* again = factory();
  EXPECT_EQ(again, f) << "one cached factory per class";
  again->Release();
  EXPECT_EQ(can_unload_now_(), S_FALSE);
  f->Release();
  EXPECT_EQ(can_unload_now_(), S_OK);
}

TEST_F(Housing, ThreadsAskingForTheFirstFactoryTogetherGetTheSameOne) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  IClassFactory* got[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      get_class_object_(CLSID_TestCounter, IID_IClassFactory, reinterpret_cast<void**>(&got[i]));
    });
  for (std::thread& t : threads) t.join();
  for (IClassFactory* f : got) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, got[0]) << "one factory per class";
  }
  for (IClassFactory* f : got) f->Release();
  EXPECT_EQ(can_unload_now_(), S_OK) << "every reference beyond the module's own gave its lock back";
}

TEST_F(Housing, LockServerAddsAndRemovesOneLock) {
  IClassFactory* f = factory();
  f->LockServer(TRUE);
  f->Release();
  EXPECT_EQ(can_unload_now_(), S_FALSE);
  f = factory();
  f->LockServer(FALSE);
  f->Release();
  EXPECT_EQ(can_unload_now_(), S_OK);
}

TEST_F(Housing, FactoryRefusesBadRequests) {
  IClassFactory* f = factory();
  EXPECT_EQ(f->CreateInstance(nullptr, IID_ITestCounter, nullptr), E_POINTER);
  void* out = reinterpret_cast<void*>(1);
  IUnknown* outer = f;  // any object will do as an outer for the refusal
  EXPECT_EQ(f->CreateInstance(outer, IID_ITestCounter, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(f->CreateInstance(nullptr, kUnknownIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  f->Release();
  EXPECT_EQ(can_unload_now_(), S_OK) << "the refused object was destroyed";
}

TEST_F(Housing, FailedConstructionDestroysTheObjectAndReturnsItsResult) {
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  counter->FailNextConstruction(E_ACCESSDENIED);
  counter->Release();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, &out), E_ACCESSDENIED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(can_unload_now_(), S_OK);
}

TEST_F(Housing, UnknownClassIsNotAvailable) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(get_class_object_(CLSID_NotHoused, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(get_class_object_(CLSID_TestCounter, IID_IClassFactory, nullptr), E_POINTER);
}

// An outer object that aggregates the counter and exposes its interface as its own.
class Outer final : public IUnknown {
 public:
  HRESULT create_inner() {
    return CoCreateInstance(CLSID_TestCounter, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&inner_));
  }
  void release_inner() {
    if (inner_ != nullptr) inner_->Release();
    inner_ = nullptr;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) override {
    if (riid == IID_IUnknown) {
      *result = this;
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(riid, result);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  std::atomic<ULONG> references{1};

 private:
  IUnknown* inner_ = nullptr;
};

TEST_F(Housing, AggregatedObjectDelegatesIdentityAndCountsToTheOuter) {
  Outer outer;
  ASSERT_EQ(outer.create_inner(), S_OK);
  ITestCounter* counter = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ITestCounter, reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(outer.references, 2u) << "the contained interface counts on the outer object";
  IUnknown* identity = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  counter->Release();
  EXPECT_EQ(outer.references, 1u);
  EXPECT_EQ(can_unload_now_(), S_FALSE);
  outer.release_inner();
  EXPECT_EQ(can_unload_now_(), S_OK);
}

TEST_F(Housing, EveryAnsweredQueryWritesOneTraceLine) {
  set_default("Interface\\" + innkeep::guid_to_string(IID_ITestCounter), "ITestCounter");
  innkeep::DebugOutputCapture capture;
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  IUnknown* none = nullptr;
  EXPECT_EQ(counter->QueryInterface(CLSID_TestCounter, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(counter->QueryInterface(IID_ITestCounter, nullptr), E_POINTER);
  IClassFactory* f = factory();
  EXPECT_EQ(f->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  f->Release();
  counter->Release();
  const std::string factory_line = "CComClassFactory - " + innkeep::guid_to_string(IID_IClassFactory);
  EXPECT_EQ(capture.text(), "CComClassFactory - " + innkeep::guid_to_string(IID_IUnknown) + "\n" + factory_line + "\n" +
                                "CTestCounter - ITestCounter\n" + "CTestCounter - (CLSID???) Test Class - failed\n" +
                                "CTestCounter - ITestCounter - failed\n" + factory_line + "\n" + factory_line +
                                " - failed\n");
}

TEST_F(Housing, TraceNamesTheInterfaceByTheFirstRegistryKeyThatExists) {
  const std::string id = innkeep::guid_to_string(kProbe);
  const std::string fits(99, 'n');  // with its NUL, exactly the 100 bytes the trace reads into
  const std::string too_long = fits + "n";
  struct Case {
    const char* what;
    const char* interface_name;  // null: no Interface key; "-": the key without a default value
    const char* class_name;      // null: no CLSID key
    std::string shown;
  } cases[] = {
      {"neither key", nullptr, nullptr, id},
      {"interface key", "IProbe", "Probe Class", "IProbe"},
      {"class key only", nullptr, "Probe Class", "(CLSID???) Probe Class"},
      {"interface key without a name", "-", "Probe Class", ""},
      {"name that fits the buffer", fits.c_str(), nullptr, fits},
      {"name too long for the buffer", too_long.c_str(), "Probe Class", id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ("Interface\\" + id).c_str());
    RegDeleteTreeA(HKEY_CLASSES_ROOT, class_key(kProbe).c_str());
    if (c.interface_name != nullptr) {
      if (std::string(c.interface_name) == "-")
        set_default("Interface\\" + id + "\\ProxyStubClsid32", "{00020424-0000-0000-C000-000000000046}");
      else
        set_default("Interface\\" + id, c.interface_name);
    }
    if (c.class_name != nullptr) set_default(class_key(kProbe), c.class_name);
    IClassFactory* f = factory();
    innkeep::DebugOutputCapture capture;
    void* none = nullptr;
    EXPECT_EQ(f->QueryInterface(kProbe, &none), E_NOINTERFACE);
    f->Release();
    EXPECT_EQ(capture.text(), "CComClassFactory - " + c.shown + " - failed\n");
  }
}

}  // namespace
