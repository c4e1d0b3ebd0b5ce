// Object context and activation of a library application's components: a configured object's
// calls see its context, and nothing else does; its interface pointers keep identity and pass
// every argument through.
#include <innkeep/activation.h>
#include <innkeep/module.h>
#include <innkeep/object_context.h>

#include <filesystem>

#include "services_fixture.h"

namespace {

using innkeep::ComPtr;
using innkeep::test::ServicesTest;

TEST_F(ServicesTest, GetObjectContextOutsideAConfiguredCallHasNoContext) {
  // Starts as a non-null value, so that the null below shows the function clears it when there is
  // no context.
  IObjectContext* context = reinterpret_cast<IObjectContext*>(0x1);
  EXPECT_EQ(GetObjectContext(&context), CONTEXT_E_NOCONTEXT);
  EXPECT_EQ(context, nullptr);
  // Nor after a configured object's call has returned.
  ComPtr<IServiceProbe> probe = make(CLSID_Supported);
  LONG result = 0, in_transaction = 0;
  ASSERT_EQ(probe->InContext(&result, &in_transaction), S_OK);
  // The probe did have a context while its call ran, which makes the next check meaningful: the
  // context must be gone from this thread once the call returns.
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(GetObjectContext(&context), CONTEXT_E_NOCONTEXT);
}

// A class, what GetObjectContext must answer inside a call to its object, and whether that context
// is in a transaction.
struct ContextCase {
  const char* name;
  const CLSID* clsid;
  HRESULT context_result;
  LONG in_transaction;  // -1: no context to ask
};

class ContextInsideCalls : public ServicesTest, public ::testing::WithParamInterface<ContextCase> {};

// Made outside any transaction: a class that requires one begins its own.
TEST_P(ContextInsideCalls, AnswerTheObjectsContext) {
  ComPtr<IServiceProbe> probe = make(*GetParam().clsid);
  ASSERT_TRUE(probe);
  LONG result = 0, in_transaction = 0;
  // The call itself must succeed even where there is no context; what the object found comes back
  // in result, apart from the HRESULT of the call.
  ASSERT_EQ(probe->InContext(&result, &in_transaction), S_OK);
  EXPECT_EQ(result, GetParam().context_result);
  EXPECT_EQ(in_transaction, GetParam().in_transaction);
}

// The creator has no transaction to pass on. Required and RequiresNew therefore both begin one,
// while Supported has none to join and ends up like NotSupported: a context without a transaction.
// The class without configuration gets no context at all.
INSTANTIATE_TEST_SUITE_P(Settings, ContextInsideCalls,
                         ::testing::Values(ContextCase{"Required", &CLSID_Required, S_OK, TRUE},
                                           ContextCase{"RequiresNew", &CLSID_RequiresNew, S_OK, TRUE},
                                           ContextCase{"Supported", &CLSID_Supported, S_OK, FALSE},
                                           ContextCase{"NotSupported", &CLSID_NotSupported, S_OK, FALSE},
                                           ContextCase{"Unconfigured", &CLSID_Unconfigured, CONTEXT_E_NOCONTEXT, -1}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(ServicesTest, ComponentsBindGetObjectContextByNameFromTheServicesLibrary) {
  HMODULE services = LoadLibraryA("mtxex.dll");
  ASSERT_NE(services, nullptr);
  auto bound = reinterpret_cast<GetObjectContextFunction>(GetProcAddress(services, "GetObjectContext"));
  // The library's export must be the very function this program is linked with. A second copy
  // could keep a context of its own and miss the one set around a call.
  EXPECT_EQ(bound, &GetObjectContext);
  IObjectContext* context = nullptr;
  EXPECT_EQ(bound(&context), CONTEXT_E_NOCONTEXT);
  FreeLibrary(services);
}

TEST_F(ServicesTest, ArgumentsInRegistersAndOnTheStackReachTheObject) {
  ComPtr<IServiceProbe> probe = make(CLSID_NotSupported);
  double total = 0;
  // Each number is a different power of two, so one that is dropped, doubled or garbled changes
  // the total. It comes to 127 + 0.875 + 64512 = 64639.875, which a double holds exactly, so plain
  // equality will do.
  ASSERT_EQ(probe->Sum(1, 2, 4, 8, 16, 32, 64, 0.5, 0.25, 0.125, 1024, 2048, 4096, 8192, 16384, 32768, &total), S_OK);
  EXPECT_EQ(total, 127 + 0.875 + 1024 + 2048 + 4096 + 8192 + 16384 + 32768);
}

TEST_F(ServicesTest, AConfiguredObjectKeepsOneIdentityAndRefusesWhatItLacks) {
  ComPtr<IServiceProbe> probe = make(CLSID_Supported);
  ComPtr<IUnknown> first, second;
  ASSERT_EQ(probe->QueryInterface(IID_IUnknown, first.ReleaseAndGetVoidAddress()), S_OK);
  ComPtr<IServiceProbe> again;
  ASSERT_EQ(first->QueryInterface(IID_IServiceProbe, again.ReleaseAndGetVoidAddress()), S_OK);
  // Going to IUnknown and back gives the same interface pointer, and both requests for IUnknown
  // give the same identity, by which COM clients decide whether two pointers mean one object.
  EXPECT_EQ(again.Get(), probe.Get());
  ASSERT_EQ(again->QueryInterface(IID_IUnknown, second.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(first.Get(), second.Get());
  ComPtr<IClassFactory> none;
  EXPECT_EQ(probe->QueryInterface(IID_IClassFactory, none.ReleaseAndGetVoidAddress()), E_NOINTERFACE);
  EXPECT_FALSE(none);
}

TEST_F(ServicesTest, ObjectsMadeInsideACallHaveTheirOwnContext) {
  ComPtr<IServiceProbe> parent = make(CLSID_NotSupported);
  // The child is made in each of the two ways the probe offers, and both must give it a context of
  // its own.
  for (LONG through_context : {0, 1}) {
    ComPtr<IServiceProbe> child;
    // Only the last byte of the CLSID is passed, so the fixture's classes have to be told apart by
    // that byte.
    ASSERT_EQ(parent->Create(CLSID_Required.Data4[7], through_context, &child), S_OK) << through_context;
    LONG result = 0, in_transaction = 0;
    ASSERT_EQ(child->InContext(&result, &in_transaction), S_OK);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(in_transaction, TRUE);  // its own: its creator has none
  }
}

TEST_F(ServicesTest, AClassOutOfTheCatalogIsMadeWithoutTheServices) {
  // Takes the class out of the catalog but leaves its registration, so it can still be created,
  // now as a plain object without a context.
  innkeep::catalog::remove_component(CLSID_Supported);
  ComPtr<IServiceProbe> probe = make(CLSID_Supported);
  LONG result = 0, in_transaction = 0;
  ASSERT_EQ(probe->InContext(&result, &in_transaction), S_OK);
  EXPECT_EQ(result, CONTEXT_E_NOCONTEXT);
}

// Does not use the ServicesTest fixture, and so initializes COM and registers the module itself;
// nothing here creates an application or installs a component.
TEST(ServicesWithoutCatalog, ActivationLeavesTheRootWithoutOne) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ASSERT_NO_FATAL_FAILURE(innkeep::test::register_module(FIXTURE_MODULE));
  ComPtr<IServiceProbe> probe;
  EXPECT_EQ(CoCreateInstance(CLSID_Supported, nullptr, CLSCTX_INPROC_SERVER, IID_IServiceProbe,
                             probe.ReleaseAndGetVoidAddress()),
            S_OK);
  // Looking for a component's settings during activation must not create the catalog file as a
  // side effect.
  EXPECT_FALSE(std::filesystem::exists(innkeep::test::temp_root() + "/catalog.db"));
  // The object has to be released while the apartment still exists, and the pointer would
  // otherwise outlive CoUninitialize.
  probe.Reset();
  CoUninitialize();
}

}  // namespace
