// Calls that do not block their caller: a proxy's call factory makes a call object of the
// interface's asynchronous twin; Begin_ returns while the object still works, the call object's
// ISynchronize tells when the reply is there, Finish_ collects it, and a cancel ends the call at
// once and drops the reply that comes later. The object sees one ordinary call.
#include <innkeep/async_call.h>
#include <innkeep/bstr.h>

#include <semaphore>

#include "marshal_fixture.h"

namespace innkeep::test {
namespace {

// Frees a text however the test ends.
struct OwnedText {
  BSTR value = nullptr;
  ~OwnedText() { SysFreeString(value); }
};

// Holds each Combine until the test lets it through.
struct Gate {
  std::counting_semaphore<16> entered{0};
  std::counting_semaphore<16> open{0};
};

class GatedCombiner final : public ComObject<ITestCombiner> {
 public:
  explicit GatedCombiner(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  HRESULT STDMETHODCALLTYPE Combine(LONG a, LONG b, BSTR text, LONG* sum, BSTR* joined) override {
    gate_->entered.release();
    if (!gate_->open.try_acquire_for(kBound)) return E_ABORT;
    return test_combination(a, b, text, sum, joined);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// A gated combiner made and marshaled in `apartment`, for a caller `context` away.
std::vector<uint8_t> gated_in(Apartment& apartment, const std::shared_ptr<Gate>& gate, DWORD context) {
  std::vector<uint8_t> reference;
  EXPECT_EQ(run_in(apartment,
                   [&] {
                     ComPtr<ITestCombiner> object;
                     object.Attach(new GatedCombiner(gate));
                     reference = marshaled(IID_ITestCombiner, object.Get(), MSHLFLAGS_NORMAL, context);
                     return S_OK;
                   }),
            S_OK);
  return reference;
}

struct CallObject {
  ComPtr<AsyncITestCombiner> call;
  ComPtr<ISynchronize> sync;
  ComPtr<ICancelMethodCalls> cancel;
};

CallObject call_object_of(ITestCombiner* proxy) {
  CallObject made;
  ComPtr<ICallFactory> factory;
  EXPECT_EQ(proxy->QueryInterface(IID_ICallFactory, factory.ReleaseAndGetVoidAddress()), S_OK);
  if (!factory) return made;
  ComPtr<IUnknown> object;
  EXPECT_EQ(factory->CreateCall(IID_AsyncITestCombiner, nullptr, IID_AsyncITestCombiner, &object), S_OK);
  if (!object) return made;
  EXPECT_EQ(object.As(made.call), S_OK);
  EXPECT_EQ(object.As(made.sync), S_OK);
  EXPECT_EQ(object.As(made.cancel), S_OK);
  return made;
}

constexpr DWORD kBoundMs = 60000;

// Where the object lives: another STA of this process, or its MTA.
class AsyncCalls : public Marshaling, public ::testing::WithParamInterface<bool> {
 protected:
  Apartment& server() { return GetParam() ? *multi_threaded_apartment() : sta_.apartment(); }
  // A proxy, in this apartment, of a gated combiner in the server's.
  ComPtr<ITestCombiner> gated_proxy(const std::shared_ptr<Gate>& gate) {
    ComPtr<ITestCombiner> proxy;
    EXPECT_EQ(unmarshal(gated_in(server(), gate, MSHCTX_INPROC), IID_ITestCombiner, proxy.ReleaseAndGetVoidAddress()),
              S_OK);
    return proxy;
  }
  StaThread sta_;
  MtaMember mta_;
};

TEST_P(AsyncCalls, BeginReturnsWhileTheObjectWorksAndFinishCollectsTheReply) {
  auto gate = std::make_shared<Gate>();
  ComPtr<ITestCombiner> proxy = gated_proxy(gate);
  ASSERT_TRUE(proxy);
  CallObject object = call_object_of(proxy.Get());
  ASSERT_TRUE(object.call && object.sync && object.cancel);
  OwnedText text{SysAllocString(u"h\u00f4tel")};
  ASSERT_EQ(object.call->Begin_Combine(40, 2, text.value), S_OK);
  ASSERT_TRUE(gate->entered.try_acquire_for(kBound)) << "the request went out";
  EXPECT_EQ(object.sync->Wait(0, 1), RPC_S_CALLPENDING);
  EXPECT_EQ(object.cancel->TestCancel(), RPC_S_CALLPENDING);

  gate->open.release();
  EXPECT_EQ(object.sync->Wait(0, kBoundMs), S_OK);
  EXPECT_EQ(object.cancel->TestCancel(), RPC_E_CALL_COMPLETE);
  LONG sum = 0;
  BSTR joined = nullptr;
  ASSERT_EQ(object.call->Finish_Combine(&sum, &joined), S_OK);
  OwnedText answer{joined};
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(std::u16string(joined, SysStringLen(joined)), u"h\u00f4tel!");
}

TEST_P(AsyncCalls, ACancelEndsTheCallAtOnceAndItsLateReplyIsDropped) {
  auto gate = std::make_shared<Gate>();
  ComPtr<ITestCombiner> proxy = gated_proxy(gate);
  ASSERT_TRUE(proxy);
  CallObject object = call_object_of(proxy.Get());
  ASSERT_TRUE(object.call && object.sync && object.cancel);
  ASSERT_EQ(object.call->Begin_Combine(1, 2, nullptr), S_OK);
  ASSERT_TRUE(gate->entered.try_acquire_for(kBound));

  EXPECT_EQ(object.cancel->Cancel(0), S_OK);
  EXPECT_EQ(object.sync->Wait(0, 0), S_OK) << "ended without its reply";
  EXPECT_EQ(object.cancel->TestCancel(), RPC_E_CALL_CANCELED);
  EXPECT_EQ(object.cancel->Cancel(0), RPC_E_CALL_COMPLETE);
  LONG sum = -1;
  BSTR joined = nullptr;
  EXPECT_EQ(object.call->Finish_Combine(&sum, &joined), RPC_E_CALL_CANCELED);
  EXPECT_EQ(joined, nullptr);

  // The object finishes the cancelled call and then serves the next one, whose reply is its own.
  gate->open.release(2);
  ASSERT_EQ(proxy->Combine(3, 4, nullptr, &sum, &joined), S_OK);
  OwnedText answer{joined};
  EXPECT_EQ(sum, 7);
}

TEST_P(AsyncCalls, ACallObjectLetGoWhileItsCallIsOutLeavesNothingBehind) {
  auto gate = std::make_shared<Gate>();
  ComPtr<ITestCombiner> proxy = gated_proxy(gate);
  ASSERT_TRUE(proxy);
  {
    CallObject object = call_object_of(proxy.Get());
    ASSERT_TRUE(object.call);
    ASSERT_EQ(object.call->Begin_Combine(1, 2, nullptr), S_OK);
    ASSERT_TRUE(gate->entered.try_acquire_for(kBound));
  }
  gate->open.release(2);
  LONG sum = 0;
  BSTR joined = nullptr;
  ASSERT_EQ(proxy->Combine(5, 6, nullptr, &sum, &joined), S_OK);
  OwnedText answer{joined};
  EXPECT_EQ(sum, 11);
}

// A call object makes one call at a time: a second Begin_ while one is out, and a Finish_ with
// none, are refused and leave the call object usable.
TEST_P(AsyncCalls, BeginTwiceAndFinishWithoutBeginAreRefused) {
  auto gate = std::make_shared<Gate>();
  ComPtr<ITestCombiner> proxy = gated_proxy(gate);
  ASSERT_TRUE(proxy);
  CallObject object = call_object_of(proxy.Get());
  ASSERT_TRUE(object.call);
  LONG sum = 0;
  BSTR joined = nullptr;
  EXPECT_EQ(object.call->Finish_Combine(&sum, &joined), RPC_E_UNEXPECTED);
  ASSERT_EQ(object.call->Begin_Combine(1, 2, nullptr), S_OK);
  EXPECT_EQ(object.call->Begin_Combine(1, 2, nullptr), RPC_S_CALLPENDING);
  gate->open.release();
  ASSERT_EQ(object.call->Finish_Combine(&sum, &joined), S_OK);
  SysFreeString(joined);
  EXPECT_EQ(sum, 3);
}

// A request past the 64 MiB a peer joins of one call (two bytes a character) cannot be sent: the
// call ends at once with the failure, nothing reaches the object, and the call object makes the
// next call.
TEST_P(AsyncCalls, ACallPastTheBoundEndsUnsentAndTheCallObjectMakesTheNext) {
  auto gate = std::make_shared<Gate>();
  ComPtr<ITestCombiner> proxy = gated_proxy(gate);
  ASSERT_TRUE(proxy);
  CallObject object = call_object_of(proxy.Get());
  ASSERT_TRUE(object.call && object.sync);
  {
    OwnedText too_long{SysAllocStringLen(nullptr, (UINT{64} << 20) / 2)};
    ASSERT_EQ(object.call->Begin_Combine(1, 2, too_long.value), S_OK);
  }
  EXPECT_EQ(object.sync->Wait(0, 0), S_OK) << "ended at once";
  LONG sum = -1;
  BSTR joined = nullptr;
  EXPECT_EQ(object.call->Finish_Combine(&sum, &joined), E_INVALIDARG);
  EXPECT_EQ(joined, nullptr);

  ASSERT_EQ(object.call->Begin_Combine(20, 3, nullptr), S_OK);
  ASSERT_TRUE(gate->entered.try_acquire_for(kBound));
  EXPECT_FALSE(gate->entered.try_acquire()) << "the first call never reached the object";
  gate->open.release();
  ASSERT_EQ(object.call->Finish_Combine(&sum, &joined), S_OK);
  OwnedText answer{joined};
  EXPECT_EQ(sum, 23);
}

INSTANTIATE_TEST_SUITE_P(Apartments, AsyncCalls, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "mta" : "sta"; });

TEST_F(Marshaling, OnlyAProxyOfAnInterfaceWithATwinOffersCallObjects) {
  StaThread server;
  auto record = std::make_shared<Record>();
  ComPtr<ITestRelay> relay;
  ASSERT_EQ(unmarshal(export_from(server.apartment(), record, MSHLFLAGS_NORMAL, IID_ITestRelay), IID_ITestRelay,
                      relay.ReleaseAndGetVoidAddress()),
            S_OK);
  ComPtr<ICallFactory> factory;
  EXPECT_EQ(relay->QueryInterface(IID_ICallFactory, factory.ReleaseAndGetVoidAddress()), E_NOINTERFACE);

  ComPtr<ITestCombiner> combiner;
  ASSERT_EQ(relay.As(combiner), S_OK);
  ASSERT_EQ(combiner->QueryInterface(IID_ICallFactory, factory.ReleaseAndGetVoidAddress()), S_OK);
  ComPtr<IUnknown> call;
  EXPECT_EQ(factory->CreateCall(IID_ITestRelay, nullptr, IID_IUnknown, &call), E_NOINTERFACE) << "no twin";
  EXPECT_EQ(call, nullptr);
  EXPECT_EQ(factory->CreateCall(IID_AsyncITestCombiner, nullptr, IID_ITestRelay, &call), E_NOINTERFACE);
}

// Another process's call object: its Begin_ comes back while this process's object still works,
// and its wait learns of the reply on the waiting thread, or its cancel drops it.
struct PeerCase {
  const char* mode;
  std::vector<std::string> after_gate;
};

class AsyncPeer : public Marshaling, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(AsyncPeer, AnotherProcessCallsWithoutBlocking) {
  MtaMember mta;
  auto gate = std::make_shared<Gate>();
  std::vector<uint8_t> reference = gated_in(*multi_threaded_apartment(), gate, MSHCTX_LOCAL);
  PeerProcess peer(MARSHAL_PEER_PATH, reference, {"0", GetParam().mode});
  peer.wait_with(poll_output);  // the object is in the MTA: this STA has nothing to serve
  ASSERT_EQ(peer.read_line(kBound), "pending");
  EXPECT_TRUE(gate->entered.try_acquire_for(kBound)) << "the call reached the object";
  gate->open.release(2);
  std::string expected;
  for (const auto& line : GetParam().after_gate) expected += line + "\n";
  EXPECT_EQ(peer.read_rest(kBound), expected);
  EXPECT_EQ(peer.wait(kBound), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, AsyncPeer,
                         ::testing::Values(PeerCase{"async", {"finished 3 async!"}},
                                           PeerCase{"cancel", {"cancelled 0x80010002", "then 7"}}),
                         [](const auto& param) { return std::string(param.param.mode); });

}  // namespace
}  // namespace innkeep::test
