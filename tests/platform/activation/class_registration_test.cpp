// The class table of a process: what CoRegisterClassObject accepts, how long a registration is
// offered (suspended, resumed, used up, revoked) and that revoking lets the class object go.
#include <innkeep/class_registration.h>
#include <innkeep/com_object.h>
#include <innkeep/registry.h>

#include <filesystem>
#include <thread>

#include "local_server_fixture.h"
#include "temp_root.h"

namespace innkeep::test {
namespace {

// A class object that makes no objects, because these tests look only at its lifetime and
// identity. The destructor reports through a reference to the fixture's flag, so the flag has to
// outlive the last reference to the factory.
class CountedFactory final : public ComObject<IClassFactory> {
 public:
  explicit CountedFactory(bool& destroyed) : destroyed_(destroyed) {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ~CountedFactory() override { destroyed_ = true; }
  bool& destroyed_;
};

// These tests register no LocalServer32, so no program can be started for the class: a lookup
// succeeds only through this process's own registration and otherwise ends in REGDB_E_CLASSNOTREG.
class ClassRegistration : public LocalServer {
 protected:
  void SetUp() override {
    LocalServer::SetUp();
    factory_.Attach(new CountedFactory(destroyed_));
  }
  // The file whose existence the tests take as the sign that the class is on offer. The two kinds
  // have different names: the CLSID alone for multiple use, the CLSID with ".once" appended for
  // single use.
  static std::string offer(bool single_use = false) {
    return temp_root() + "/run/classes/" + guid_to_string(CLSID_TestLocalServer) + (single_use ? ".once" : "");
  }
  static HRESULT class_object(ComPtr<IUnknown>& object) {
    return CoGetClassObject(CLSID_TestLocalServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                            object.ReleaseAndGetVoidAddress());
  }
  // Whether the class object this process finds is the registered one.
  bool finds_registered() {
    // The lookup is an activation like any other, so on a single-use registration this helper
    // spends the one use.
    ComPtr<IUnknown> found, registered;
    if (FAILED(class_object(found))) return false;
    // COM promises a stable pointer only for IID_IUnknown, so both sides are asked for it before
    // they are compared; other interface pointers of one object may differ.
    factory_->QueryInterface(IID_IUnknown, registered.ReleaseAndGetVoidAddress());
    ComPtr<IUnknown> identity;
    found->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress());
    return identity.Get() == registered.Get();
  }

  // Declared before factory_ and so destroyed after it: releasing factory_ may run
  // ~CountedFactory, which writes this flag.
  bool destroyed_ = false;
  ComPtr<IClassFactory> factory_;
};

// Each row spoils one argument and keeps the others valid, so that the refusal can come only from
// that one.
struct RefusedRegistration {
  const char* name;
  bool null_object;
  DWORD context;
  DWORD flags;
  HRESULT expected;
};

class ClassRegistrationRefused : public ClassRegistration, public ::testing::WithParamInterface<RefusedRegistration> {};

TEST_P(ClassRegistrationRefused, RegistersNothing) {
  const RefusedRegistration& refused = GetParam();
  // The value is nonzero so that the check below tells a cookie that was cleared from one that was
  // left alone.
  DWORD cookie = 7;
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestLocalServer, refused.null_object ? nullptr : factory_.Get(),
                                  refused.context, refused.flags, &cookie),
            refused.expected);
  EXPECT_EQ(cookie, 0u);
  EXPECT_FALSE(std::filesystem::exists(offer()));
  ComPtr<IUnknown> found;
  // The file shows what other processes would find; this lookup shows that the process's own table
  // has no entry either.
  EXPECT_EQ(class_object(found), REGDB_E_CLASSNOTREG);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ClassRegistrationRefused,
    ::testing::Values(
        RefusedRegistration{"NullObject", true, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, E_INVALIDARG},
        RefusedRegistration{"InProcessOnly", false, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, E_INVALIDARG},
        RefusedRegistration{"NoContext", false, 0, REGCLS_MULTIPLEUSE, E_INVALIDARG},
        RefusedRegistration{"TwoUses", false, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE,
                            E_INVALIDARG},
        RefusedRegistration{"UnknownFlag", false, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | 8, E_INVALIDARG}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ClassRegistration, WithoutACookieNothingIsRegistered) {
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestLocalServer, factory_.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  nullptr),
            E_POINTER);
  EXPECT_FALSE(std::filesystem::exists(offer()));
}

// A root may lack the platform's classes, and with them IClassFactory's proxy/stub: the class
// object is then offered as IUnknown, and this process still finds it.
TEST_F(ClassRegistration, WithoutTheFactorysProxyStubTheClassIsStillOffered) {
  // SetUp registered this key along with the platform's classes. ERROR_SUCCESS shows that it was
  // there, so the registration below really runs without it.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ("Interface\\" + guid_to_string(IID_IClassFactory)).c_str()),
            ERROR_SUCCESS);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestLocalServer, factory_.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  EXPECT_TRUE(std::filesystem::exists(offer()));
  EXPECT_TRUE(finds_registered());
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ClassRegistration, AThreadInNoApartmentIsRefused) {
  HRESULT hr = S_OK;
  DWORD cookie = 7;
  // The fixture put only the test's thread in an apartment, and this one enters none. It is joined
  // before hr and cookie are read, so they need no lock.
  std::thread([&] {
    hr = CoRegisterClassObject(CLSID_TestLocalServer, factory_.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }).join();
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
  EXPECT_EQ(cookie, 0u);
  // Resuming would publish an entry that the refused call had left in the table. It succeeds with
  // nothing to resume, and the offer is still absent afterwards.
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(offer()));
}

TEST_F(ClassRegistration, AClassIsRegisteredOnceAndRevokedOnceThenItsObjectGoes) {
  DWORD cookie = 0, again = 7;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestLocalServer, factory_.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestLocalServer, factory_.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &again),
            CO_E_OBJISREG);
  EXPECT_EQ(again, 0u);
  EXPECT_TRUE(std::filesystem::exists(offer()));
  EXPECT_TRUE(finds_registered());
  EXPECT_TRUE(finds_registered()) << "a multiple-use class object serves every activation";

  // This drops the fixture's reference, so the registration holds the last one. The revoke below
  // must therefore release the object before it returns, or destroyed_ would still be false.
  factory_ = nullptr;
  EXPECT_FALSE(destroyed_) << "the registration keeps its class object";
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_TRUE(destroyed_);
  EXPECT_FALSE(std::filesystem::exists(offer()));
  ComPtr<IUnknown> found;
  EXPECT_EQ(class_object(found), REGDB_E_CLASSNOTREG);
  // A cookie is good for one revoke; the second finds no registration under it.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
}

TEST_F(ClassRegistration, ASuspendedClassIsOfferedOnlyOnceResumed) {
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestLocalServer, factory_.Get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
            S_OK);
  // Suspension hides the class in both places, from other processes (no file) and from a lookup in
  // this one, although the cookie has already been given out.
  EXPECT_FALSE(std::filesystem::exists(offer()));
  ComPtr<IUnknown> found;
  EXPECT_EQ(class_object(found), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_TRUE(std::filesystem::exists(offer()));
  EXPECT_TRUE(finds_registered());
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_FALSE(std::filesystem::exists(offer()));
}

TEST_F(ClassRegistration, ASingleUseClassObjectServesOneActivation) {
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestLocalServer, factory_.Get(), CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                  &cookie),
            S_OK);
  EXPECT_TRUE(std::filesystem::exists(offer(true)));
  EXPECT_FALSE(std::filesystem::exists(offer(false)));
  // This lookup is the one activation that the registration allows, so what follows sees it used
  // up.
  EXPECT_TRUE(finds_registered());
  EXPECT_FALSE(std::filesystem::exists(offer(true))) << "used up, it is no longer offered";
  ComPtr<IUnknown> found;
  EXPECT_EQ(class_object(found), REGDB_E_CLASSNOTREG);
  // Being used up ends the offer but not the registration: the cookie is still valid and revoking
  // it succeeds.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
}  // namespace innkeep::test
