// Error objects across apartments: what a callee sets is what its caller reads, through the
// hand-written proxies and through the automation marshaler; nothing stale passes for a call's.
#include <innkeep/codepage.h>
#include <innkeep/dispatch.h>
#include <innkeep/typelib.h>

#include <Kelvadine.h>

#include "error_fields.h"
#include "marshal_fixture.h"

namespace innkeep::test {
namespace {

using error_test::error_object;
using error_test::ErrorFields;
using error_test::set_error;
using error_test::taken_error;

constexpr HRESULT kDeclined = hresult(0x80040205);

const ErrorFields kFull = {IID_ITestCombiner, u"Kelvadine.ReservationTransfer",
                           u"Z\u00fcrich is fully booked \U0001F6CF", u"/usr/share/help/transfer.hlp", 4711};

// What the callee does on its next call: leave this error object on its thread (or none), and
// answer this result.
struct Plan {
  HRESULT result = S_OK;
  std::optional<ErrorFields> error;
};

// Combine carries out the plan; the object says it leaves error objects for ITestCombiner.
class Planned final : public ComObject<ITestCombiner, ISupportErrorInfo> {
 public:
  explicit Planned(const Plan& plan) : plan_(plan) {}
  HRESULT STDMETHODCALLTYPE Combine(LONG, LONG, BSTR, LONG* sum, BSTR* joined) override {
    *sum = 0;
    *joined = nullptr;
    if (plan_.error) set_error(*plan_.error);
    return plan_.result;
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_ITestCombiner ? S_OK : S_FALSE;
  }

 private:
  const Plan& plan_;
};

HRESULT combine(ITestCombiner* proxy) {
  LONG sum = 0;
  BSTR joined = nullptr;
  HRESULT hr = proxy->Combine(1, 2, nullptr, &sum, &joined);
  SysFreeString(joined);
  return hr;
}

// A planned object made in `where`, and the calling thread's proxy to it.
ComPtr<ITestCombiner> planned_in(Apartment& where, const Plan& plan) {
  std::vector<uint8_t> reference;
  EXPECT_EQ(run_in(where,
                   [&] {
                     ComPtr<ITestCombiner> object;
                     object.Attach(new Planned(plan));
                     reference = marshaled(IID_ITestCombiner, object.Get());
                     return S_OK;
                   }),
            S_OK);
  ComPtr<ITestCombiner> proxy;
  EXPECT_EQ(unmarshal(reference, IID_ITestCombiner, proxy.ReleaseAndGetVoidAddress()), S_OK);
  return proxy;
}

enum class Callee { sta, mta };

// A planned object in another STA or in the MTA, and the calling thread's proxy to it.
class ErrorObjects : public Marshaling, public ::testing::WithParamInterface<Callee> {
 protected:
  void SetUp() override {
    Marshaling::SetUp();
    proxy = planned_in(GetParam() == Callee::sta ? sta_.apartment() : *multi_threaded_apartment(), plan);
  }
  void TearDown() override {
    proxy = nullptr;
    Marshaling::TearDown();
  }
  StaThread sta_;
  MtaMember mta_;
  Plan plan;
  ComPtr<ITestCombiner> proxy;
};

INSTANTIATE_TEST_SUITE_P(Apartments, ErrorObjects, ::testing::Values(Callee::sta, Callee::mta),
                         [](const auto& param) { return param.param == Callee::sta ? "sta" : "mta"; });

TEST_P(ErrorObjects, TheCallerReadsWhatTheCalleeSet) {
  plan = {kDeclined, kFull};
  ASSERT_EQ(combine(proxy.Get()), kDeclined);
  EXPECT_EQ(taken_error(), kFull);
  EXPECT_EQ(taken_error(), std::nullopt) << "GetErrorInfo took it";

  // Texts empty or unset arrive unset; a GUID of its own and a help context of every bit travel.
  const ErrorFields bare = {{0xFFFFFFFF, 0, 0xABCD, {1, 2, 3, 4, 5, 6, 7, 8}}, u"", u"", u"", 0xFFFFFFFF};
  plan = {E_FAIL, bare};
  ASSERT_EQ(combine(proxy.Get()), E_FAIL);
  EXPECT_EQ(taken_error(), bare);
}

// The caller's way to the error object asks two more calls first (QueryInterface for
// ISupportErrorInfo, then InterfaceSupportsErrorInfo); both succeed, and the failure's error
// object is still there after them.
TEST_P(ErrorObjects, TheErrorObjectOutlastsTheQuestionsBeforeGetErrorInfo) {
  plan = {kDeclined, kFull};
  ASSERT_EQ(combine(proxy.Get()), kDeclined);
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(proxy->QueryInterface(IID_ISupportErrorInfo, support.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITestCombiner), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ITestRelay), S_FALSE);
  EXPECT_EQ(taken_error(), kFull);
}

// A failure that sets no error object leaves the caller none, not one from before.
TEST_P(ErrorObjects, AFailureWithoutAnErrorObjectClearsAStaleOne) {
  plan = {kDeclined, kFull};
  ASSERT_EQ(combine(proxy.Get()), kDeclined);  // the caller never reads it
  plan = {E_ACCESSDENIED, std::nullopt};
  ASSERT_EQ(combine(proxy.Get()), E_ACCESSDENIED);
  EXPECT_EQ(taken_error(), std::nullopt);

  set_error({GUID_NULL, u"the caller's own", u"", u"", 0});
  plan = {kDeclined, std::nullopt};
  ASSERT_EQ(combine(proxy.Get()), kDeclined);
  EXPECT_EQ(taken_error(), std::nullopt);
}

// A call that succeeds changes the caller's error object only when the callee set one, as a call
// in the caller's own apartment would.
TEST_P(ErrorObjects, ASuccessCarriesOnlyWhatTheCalleeSet) {
  const ErrorFields own = {GUID_NULL, u"the caller's own", u"kept", u"", 1};
  set_error(own);
  plan = {S_OK, std::nullopt};
  ASSERT_EQ(combine(proxy.Get()), S_OK);
  EXPECT_EQ(taken_error(), own);

  plan = {S_FALSE, kFull};
  ASSERT_EQ(combine(proxy.Get()), S_FALSE);
  EXPECT_EQ(taken_error(), kFull);
}

// An error object left on the serving thread outside any call never rides on a call's reply, and
// is the thread's again afterwards.
TEST_F(Marshaling, ALeftoverOnTheServingThreadStaysThere) {
  StaThread server;
  Plan plan;
  ComPtr<ITestCombiner> proxy = planned_in(server.apartment(), plan);
  const ErrorFields leftover = {GUID_NULL, u"left on the server", u"", u"", 2};
  ASSERT_EQ(run_in(server.apartment(),
                   [&] {
                     set_error(leftover);
                     return S_OK;
                   }),
            S_OK);
  for (HRESULT result : {S_OK, kDeclined}) {
    plan = {result, std::nullopt};
    ASSERT_EQ(combine(proxy.Get()), result);
    EXPECT_EQ(taken_error(), std::nullopt) << std::hex << result;
  }
  std::optional<ErrorFields> on_server;
  ASSERT_EQ(run_in(server.apartment(),
                   [&] {
                     on_server = taken_error();
                     return S_OK;
                   }),
            S_OK);
  EXPECT_EQ(on_server, leftover);
}

// The waiting caller serves a callback; its own error object is set aside meanwhile, not carried
// to the callee and back as a copy.
TEST_F(Marshaling, ACallbackLeavesTheWaitingCallersErrorObjectAsItWas) {
  StaThread other;
  auto record = std::make_shared<Record>();
  ComPtr<ITestRelay> remote;
  ASSERT_EQ(unmarshal(export_from(other.apartment(), record, MSHLFLAGS_NORMAL, IID_ITestRelay), IID_ITestRelay,
                      remote.ReleaseAndGetVoidAddress()),
            S_OK);
  ComPtr<ITestRelay> local;
  local.Attach(static_cast<ITestRelay*>(new TestObject(record)));
  ComPtr<IErrorInfo> own = error_object({GUID_NULL, u"the caller's own", u"", u"", 3});
  SetErrorInfo(0, own.Get());
  LONG reached = 0;
  ASSERT_EQ(remote->Relay(local.Get(), 1, &reached), S_OK);
  ASSERT_EQ(record->taken().size(), 2u) << "the callback ran";
  ComPtr<IErrorInfo> after;
  ASSERT_EQ(GetErrorInfo(0, &after), S_OK);
  EXPECT_EQ(after.Get(), own.Get());
}

// A call that never reached the callee failed: it leaves no error object either.
TEST_F(Marshaling, ACallIntoAnApartmentThatEndedClearsTheErrorObject) {
  StaThread server;
  Plan plan;
  ComPtr<ITestCombiner> proxy = planned_in(server.apartment(), plan);
  server.stop();  // its apartment is torn down, but still there to refuse the call
  set_error({GUID_NULL, u"stale", u"", u"", 4});
  EXPECT_EQ(combine(proxy.Get()), RPC_E_DISCONNECTED);
  EXPECT_EQ(taken_error(), std::nullopt);
}

// Another process that calls an object of this one reads the error object its failure left,
// after it asked the object, through the platform's own proxy and stub, for which interface it
// leaves error objects.
TEST_F(Marshaling, AnotherProcessReadsTheErrorObjectOfThisOnesCallee) {
  Plan plan{kDeclined, kFull};
  ComPtr<ITestCombiner> object;
  object.Attach(new Planned(plan));
  PeerRun run = run_peer(marshaled(IID_ITestCombiner, object.Get(), MSHLFLAGS_NORMAL, MSHCTX_LOCAL), 0, "error");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "00000000 00000001|" + guid_to_string(kFull.guid) + "|" + to_utf8(kFull.source) + "|" +
                            to_utf8(kFull.description) + "|" + to_utf8(kFull.help_file) + "|" +
                            std::to_string(kFull.help_context) + "\n");
}

// The same through the automation marshaler, with IReservationTransfer as its type library
// describes it: Confirm's error object travels; IDispatch::Invoke's DISP_E_EXCEPTION reports in
// its EXCEPINFO, and the caller's thread has no error object for it.
class Transfer final : public ComObject<IReservationTransfer, AlsoAnswers<IDispatch>> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* exception,
                                   UINT*) override {
    *exception = EXCEPINFO{};
    exception->bstrSource = SysAllocString(u"Kelvadine.ReservationTransfer");
    exception->bstrDescription = SysAllocString(u"declined by dispatch");
    exception->scode = kDeclined;
    return DISP_E_EXCEPTION;
  }
  HRESULT STDMETHODCALLTYPE Confirm(IReservation*) override {
    set_error(kFull);
    return kDeclined;
  }
};

TEST_F(Marshaling, TheAutomationMarshalerCarriesErrorObjectsAndExceptionsApart) {
  const std::string path = KELVADINE_TLB;
  const std::u16string wide_path(path.begin(), path.end());
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLib(wide_path.c_str(), &library), S_OK);
  ASSERT_EQ(RegisterTypeLib(library, wide_path.c_str(), nullptr), S_OK);
  library->Release();

  StaThread server;
  std::vector<uint8_t> reference;
  ASSERT_EQ(run_in(server.apartment(),
                   [&] {
                     ComPtr<IReservationTransfer> object;
                     object.Attach(new Transfer);
                     reference = marshaled(IID_IReservationTransfer, object.Get());
                     return S_OK;
                   }),
            S_OK);
  ComPtr<IReservationTransfer> proxy;
  ASSERT_EQ(unmarshal(reference, IID_IReservationTransfer, proxy.ReleaseAndGetVoidAddress()), S_OK);

  ASSERT_EQ(proxy->Confirm(nullptr), kDeclined);
  EXPECT_EQ(taken_error(), kFull);

  set_error({GUID_NULL, u"stale", u"", u"", 5});
  EXCEPINFO exception{};
  UINT arg_err = 0;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(proxy->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &exception, &arg_err), DISP_E_EXCEPTION);
  EXPECT_EQ(std::u16string(exception.bstrSource, SysStringLen(exception.bstrSource)), u"Kelvadine.ReservationTransfer");
  EXPECT_EQ(std::u16string(exception.bstrDescription, SysStringLen(exception.bstrDescription)),
            u"declined by dispatch");
  EXPECT_EQ(exception.scode, kDeclined);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  EXPECT_EQ(taken_error(), std::nullopt);
}

}  // namespace
}  // namespace innkeep::test
