// ReservationSystemEventClass while it is only registered: its own class object makes objects
// that answer IUnknown alone, so a publisher asking for the event interface is refused.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/debug_output.h>
#include <innkeep/module.h>
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <Bravinstel.h>

namespace {

// Registers and loads the module for each test, so that the class can be created by its CLSID
// while the tests also call the module's exports directly.
class EventClass : public ::testing::Test {
 protected:
  void SetUp() override {
    // A thread that is already initialised would get S_FALSE, so this also holds each test to the
    // balancing call in TearDown.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(innkeep::register_builtin_classes(), S_OK);  // its scripts run through the registrar component
    module_ = LoadLibraryA(BRAVINSTEL_PATH);
    ASSERT_NE(module_, nullptr);
    // The module writes its own registry entries, without which the CoCreateInstance calls below
    // would not find the class.
    auto register_server = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
    ASSERT_EQ(register_server(), S_OK);
  }
  void TearDown() override {
    // Tests release their objects before this point, since an object's code lives in the module.
    FreeLibrary(module_);
    CoUninitialize();
  }
  HMODULE module_ = nullptr;
};

TEST_F(EventClass, CreatedForIUnknownItAnswersNothingElse) {
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ReservationSystemEventClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  for (const IID* iid : {&IID_IReservationSystem, &IID_IDispatch, &IID_IReservation}) {
    // Starts as a non-null value, so the null check below proves that the failed query cleared it.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(*iid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  IUnknown* same = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
  // COM identity: asking any interface of an object for IUnknown gives the same pointer.
  EXPECT_EQ(same, object);
  same->Release();
  // Creation and the query took one reference each; the line above gave one back, so this one
  // brings the count to zero.
  EXPECT_EQ(object->Release(), 0u);
}

TEST_F(EventClass, PublisherAskingForTheEventInterfaceIsRefused) {
  void* publisher = reinterpret_cast<void*>(1);
  // The class is found, but the new object does not answer the requested interface, so creation
  // fails with the query's result.
  EXPECT_EQ(CoCreateInstance(CLSID_ReservationSystemEventClass, nullptr, CLSCTX_INPROC_SERVER, IID_IReservationSystem,
                             &publisher),
            E_NOINTERFACE);
  EXPECT_EQ(publisher, nullptr);
  // S_OK means nothing holds the module any more; an object left over from the failed creation
  // would make it S_FALSE.
  auto can_unload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllCanUnloadNow"));
  EXPECT_EQ(can_unload(), S_OK) << "the refused object was destroyed";
}

TEST_F(EventClass, RefusedAggregationIsReportedToTheDebuggerOutput) {
  IUnknown* outer = nullptr;
  // Any object can serve as the outer one here, so a second instance of the same class does.
  ASSERT_EQ(CoCreateInstance(CLSID_ReservationSystemEventClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer)),
            S_OK);
  // Started after the outer object exists, so that only the refused call can add text.
  innkeep::DebugOutputCapture capture;
  void* inner = reinterpret_cast<void*>(1);
  // An aggregated object must first be asked for IUnknown, because the outer object needs the
  // inner one's own IUnknown to control its lifetime.
  EXPECT_EQ(CoCreateInstance(CLSID_ReservationSystemEventClass, outer, CLSCTX_INPROC_SERVER, IID_IReservationSystem,
                             &inner),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(capture.text(),
            "ATL: CComClassFactory: asked for non IUnknown interface while creating an aggregated object");
  // The same outer object with only the interface changed, which shows that the refusal was about
  // the interface and not about aggregation.
  IUnknown* aggregated = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_ReservationSystemEventClass, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&aggregated)),
            S_OK)
      << "aggregation asking for IUnknown is accepted";
  aggregated->Release();
  outer->Release();
}

TEST_F(EventClass, NoQueryInterfaceTraceIsWritten) {
  // Capturing starts before creation, so the queries made while the object is created are covered
  // as well as its release.
  innkeep::DebugOutputCapture capture;
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ReservationSystemEventClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  object->Release();
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
