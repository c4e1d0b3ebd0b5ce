// ReservationTransfer as the queued-components player calls it: each Confirm shows the booking's
// summary in one notice with the caption "Kelvadine", answered here through the desktop, and
// answers what the summary's read answered; a read that fails shows nothing, so that its failure
// reaches the player. Its factory and objects trace every query they answer, and the module
// registers the class's keys and its library.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/com_ptr.h>
#include <innkeep/debug_output.h>
#include <innkeep/error_info.h>
#include <innkeep/guid.h>
#include <innkeep/module.h>
#include <innkeep/object_context.h>
#include <innkeep/registry.h>

#include <gtest/gtest.h>

#include <Kelvadine.h>
#include <string>

#include "class_registry_value.h"
#include "notice_testing.h"

namespace {

using innkeep::ComPtr;
using innkeep::guid_to_string;
using innkeep::test::answer_notice;
using innkeep::test::desktop_tool;
using innkeep::test::desktop_windows;
using innkeep::test::NoticeCall;
using innkeep::test::SummaryRecord;

const std::string kClassKey = "CLSID\\" + guid_to_string(CLSID_ReservationTransfer);
const std::string kLibraryKey = "TypeLib\\" + guid_to_string(LIBID_KELVADINELib) + "\\1.0";

using innkeep::test::class_registry_value;

class Kelvadine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    module_ = LoadLibraryA(KELVADINE_PATH);
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
  }
  void TearDown() override {
    FreeLibrary(module_);
    CoUninitialize();
  }

  HRESULT (*entry(const char* name))() { return reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, name)); }

  ComPtr<IReservationTransfer> make() {
    ComPtr<IReservationTransfer> transfer;
    EXPECT_EQ(CoCreateInstance(CLSID_ReservationTransfer, nullptr, CLSCTX_INPROC_SERVER, IID_IReservationTransfer,
                               reinterpret_cast<void**>(&transfer)),
              S_OK);
    return transfer;
  }

  HMODULE module_ = nullptr;
};

// With the desktop that answers the notices.
class TransferNotice : public Kelvadine {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Kelvadine::SetUp());
    transfer_ = make();
    ASSERT_NE(transfer_, nullptr);
    ASSERT_EQ(desktop_tool({"start"}).status, 0);
  }
  void TearDown() override {
    transfer_ = nullptr;
    EXPECT_EQ(desktop_tool({"stop"}).status, 0);
    Kelvadine::TearDown();
  }

  ComPtr<IReservationTransfer> transfer_;
};

struct Confirmation {
  const char* name;
  HRESULT read;
  const char16_t* summary;
  const char* shown;  // null: no notice
};

class TransferConfirmations : public TransferNotice, public ::testing::WithParamInterface<Confirmation> {};

TEST_P(TransferConfirmations, TheSummaryIsShownOnlyWhenItReadsAndTheReadsResultIsReturned) {
  ComPtr<SummaryRecord> record;
  record.Attach(new SummaryRecord(GetParam().read, GetParam().summary));
  NoticeCall call([&] { return transfer_->Confirm(record.Get()); });
  if (GetParam().shown) {
    ASSERT_NO_FATAL_FAILURE(answer_notice("Kelvadine", GetParam().shown));
  }
  ASSERT_EQ(call.result(), GetParam().read);
  EXPECT_EQ(record->summary_reads, 1);
  EXPECT_TRUE(desktop_windows().empty()) << "no notice is left, or none was shown";
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TransferConfirmations,
    ::testing::Values(Confirmation{"Summary", S_OK,
                                   u"Reservation Summary Details:\n  Hotel Name:     H\u00f4tel \u6771\u4eac",
                                   "Reservation Summary Details:\n  Hotel Name:     H\u00f4tel \u6771\u4eac"},
                      Confirmation{"EmptySummary", S_OK, u"", ""},
                      Confirmation{"SuccessCodeOfTheRead", S_FALSE, u"partly", "partly"},
                      Confirmation{"FailedRead", E_ACCESSDENIED, u"", nullptr},
                      Confirmation{"FailedWithTheSystemsOwnCode", hresult(0x8004FFFF), u"", nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TransferNotice, EachConfirmShowsItsOwnNotice) {
  for (const char16_t* summary : {u"first", u"second"}) {
    ComPtr<SummaryRecord> record;
    record.Attach(new SummaryRecord(S_OK, summary));
    NoticeCall call([&] { return transfer_->Confirm(record.Get()); });
    ASSERT_NO_FATAL_FAILURE(answer_notice("Kelvadine", summary == std::u16string(u"first") ? "first" : "second"));
    EXPECT_EQ(call.result(), S_OK);
  }
}

TEST_F(TransferNotice, ConfirmThroughTheDispatchSideIsTheSameCall) {
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(transfer_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  OLECHAR name[] = u"Confirm";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  struct Case {
    HRESULT read;
    const char* shown;
  } cases[] = {{S_OK, "by dispatch"}, {E_ACCESSDENIED, nullptr}};
  for (const Case& c : cases) {
    ComPtr<SummaryRecord> record;
    record.Attach(new SummaryRecord(c.read, u"by dispatch"));
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_DISPATCH;
    argument.pdispVal = record.Get();
    DISPPARAMS params{&argument, nullptr, 1, 0};
    NoticeCall call(
        [&] { return dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr); });
    if (c.shown) {
      ASSERT_NO_FATAL_FAILURE(answer_notice("Kelvadine", c.shown));
    }
    EXPECT_EQ(call.result(), c.read);
    EXPECT_EQ(record->summary_reads, 1);
    EXPECT_TRUE(desktop_windows().empty());
  }
}

TEST_F(TransferNotice, AConfirmationWithoutARecordIsRefusedWithoutANotice) {
  EXPECT_EQ(transfer_->Confirm(nullptr), E_POINTER);
  EXPECT_TRUE(desktop_windows().empty());
}

TEST_F(Kelvadine, ItAnswersTheTransferInterfaceAndDispatchOnly) {
  ComPtr<IReservationTransfer> transfer = make();
  ASSERT_NE(transfer, nullptr);
  for (const IID* refused : {&IID_IObjectControl, &IID_ISupportErrorInfo, &IID_IReservation, &IID_IClassFactory}) {
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(transfer->QueryInterface(*refused, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  ComPtr<IUnknown> identity;
  ASSERT_EQ(transfer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(transfer.Get()));
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(transfer->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(transfer.Get())) << "its dual interface";
}

TEST_F(Kelvadine, TheFactoryAndTheObjectTraceEveryQueryTheyAnswer) {
  auto get_class_object =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(module_, "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(get_class_object(CLSID_ReservationTransfer, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);

  innkeep::DebugOutputCapture capture;
  void* none = nullptr;
  EXPECT_EQ(factory->QueryInterface(IID_IReservationTransfer, &none), E_NOINTERFACE);
  ComPtr<IReservationTransfer> transfer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IReservationTransfer, reinterpret_cast<void**>(&transfer)), S_OK);
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(transfer->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  EXPECT_EQ(transfer->QueryInterface(CLSID_ReservationTransfer, &none), E_NOINTERFACE);
  EXPECT_EQ(transfer->QueryInterface(IID_IObjectControl, &none), E_NOINTERFACE);
  EXPECT_EQ(transfer->QueryInterface(IID_IReservationTransfer, nullptr), E_POINTER);
  // Names come from the library's registration and the class's keys; IDispatch and
  // IObjectControl are registered by no one here and show as their identities.
  EXPECT_EQ(capture.text(),
            "CComClassFactory - IReservationTransfer - failed\n"
            "CReservationTransfer - IReservationTransfer\n"
            "CReservationTransfer - " +
                guid_to_string(IID_IDispatch) +
                "\n"
                "CReservationTransfer - (CLSID???) ReservationTransfer Class - failed\n"
                "CReservationTransfer - " +
                guid_to_string(IID_IObjectControl) +
                " - failed\n"
                "CReservationTransfer - IReservationTransfer - failed\n");
}

TEST_F(Kelvadine, RegistrationWritesTheClassKeysAndTheLibraryAndUnregistrationTakesThemBack) {
  const std::string progid = "Kelvadine.ReservationTransfer";
  const std::string clsid = guid_to_string(CLSID_ReservationTransfer);
  const std::string libid = guid_to_string(LIBID_KELVADINELib);
  ASSERT_EQ(entry("DllRegisterServer")(), S_OK) << "a second registration";
  struct Key {
    std::string path;
    const char* name;
    std::string value;
  } keys[] = {
      {progid + ".1", "", "ReservationTransfer Class"},
      {progid + ".1\\CLSID", "", clsid},
      {progid, "", "ReservationTransfer Class"},
      {progid + "\\CLSID", "", clsid},
      {progid + "\\CurVer", "", progid + ".1"},
      {kClassKey, "", "ReservationTransfer Class"},
      {kClassKey + "\\ProgID", "", progid + ".1"},
      {kClassKey + "\\VersionIndependentProgID", "", progid},
      {kClassKey + "\\Programmable", "", "<no value>"},
      {kClassKey + "\\InprocServer32", "", KELVADINE_PATH},
      {kClassKey + "\\InprocServer32", "ThreadingModel", "Neutral"},
      {kClassKey + "\\TypeLib", "", libid},
      {kLibraryKey, "", "Kelvadine 1.0 Type Library"},
      {kLibraryKey + "\\0\\win32", "", KELVADINE_PATH},
      {"Interface\\" + guid_to_string(IID_IReservationTransfer), "", "IReservationTransfer"},
      {"Interface\\" + guid_to_string(IID_IReservation), "", "IReservation"},
  };
  for (const Key& key : keys)
    EXPECT_EQ(class_registry_value(key.path, key.name), key.value) << key.path << " " << key.name;

  EXPECT_EQ(entry("DllUnregisterServer")(), S_OK);
  for (const std::string& gone : {progid + ".1", progid, kClassKey, kLibraryKey})
    EXPECT_EQ(class_registry_value(gone), "<missing>") << gone;
  HKEY classes = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &classes), ERROR_SUCCESS) << "CLSID stays";
  if (classes != nullptr) RegCloseKey(classes);
  EXPECT_EQ(entry("DllUnregisterServer")(), S_OK) << "unregistering what is not registered";
}

}  // namespace
