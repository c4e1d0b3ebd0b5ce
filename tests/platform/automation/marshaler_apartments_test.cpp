// The automation marshaler carries interface pointers between apartments: a callback passed in
// runs in the apartment of the caller that waits for the call, an interface pointer handed back
// is a working proxy of the object's one identity, VARIANTs carry VT_DISPATCH and VT_UNKNOWN
// both ways, null travels as null, and an object passed goes once both sides let it go, also
// when its call fails after it was marshaled.
#include <innkeep/activation.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/byte_writer.h>
#include <innkeep/codepage.h>
#include <innkeep/internal/ndr_stream.h>
#include <innkeep/typelib.h>

#include <marshaler_apartments.h>

#include "../com/marshal_fixture.h"
#include "marshaler_loopback.h"

namespace innkeep::test {
namespace {

// Notes each call in its record, and its end there.
class Sink final : public ComObject<ISink, AlsoAnswers<IDispatch>> {
 public:
  explicit Sink(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  HRESULT STDMETHODCALLTYPE Notify(LONG value, LONG* thread) override {
    record_->visit(value);
    *thread = static_cast<LONG>(GetCurrentThreadId());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 private:
  ~Sink() override { record_->alive = false; }
  std::shared_ptr<Record> record_;
};

class Stranded final : public ComObject<IStranded> {
 public:
  HRESULT STDMETHODCALLTYPE Nothing() override { return S_OK; }
};

// The object in the other apartment. The sinks it makes share one record.
class Hub final : public ComObject<IHub, AlsoAnswers<IDispatch>> {
 public:
  explicit Hub(std::shared_ptr<Record> made) : made_(std::move(made)) {}

  HRESULT STDMETHODCALLTYPE CallBack(ISink* sink, LONG value, LONG* thread) override {
    if (!sink) return E_POINTER;
    return sink->Notify(value, thread);
  }
  HRESULT STDMETHODCALLTYPE Make(ISink** made) override {
    *made = new Sink(made_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Held(ISink** held) override {
    if (!held_) held_.Attach(new Sink(made_));
    *held = held_.Get();
    held_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Keep(IUnknown* object) override {
    kept_ = ComPtr<IUnknown>(object);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop() override {
    kept_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT* back) override {
    VariantInit(back);
    if (value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    back->vt = value.vt;
    if (!value.punkVal) return S_OK;
    ComPtr<ISink> sink;
    if (HRESULT hr = value.punkVal->QueryInterface(IID_ISink, sink.ReleaseAndGetVoidAddress()); FAILED(hr)) return hr;
    LONG thread = 0;
    if (HRESULT hr = sink->Notify(kEchoed, &thread); FAILED(hr)) return hr;
    back->pdispVal = new Sink(made_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pair(IUnknown*, IUnknown*, IStranded*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Give(LONG result, VARIANT_BOOL stranded, IUnknown* kept, IUnknown** first,
                                 IStranded** second) override {
    kept_ = ComPtr<IUnknown>(kept);
    *first = static_cast<ISink*>(new Sink(made_));
    *second = stranded ? new Stranded : nullptr;
    return result;
  }
  HRESULT STDMETHODCALLTYPE KeepNoted(IUnknown* object, BSTR) override { return Keep(object); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  static constexpr LONG kEchoed = 42;  // what Echo notes in the sink it was given

 private:
  std::shared_ptr<Record> made_;
  ComPtr<ISink> held_;
  ComPtr<IUnknown> kept_;
};

// This thread in an STA, the test library registered, and a hub in another STA behind a proxy.
class AutomationCalls : public Marshaling {
 protected:
  void SetUp() override {
    Marshaling::SetUp();
    ASSERT_EQ(register_builtin_classes(), S_OK);  // the automation marshaler, for IDispatch too
    std::u16string path = to_utf16(MARSHALER_APARTMENTS_TLB);
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(path.c_str(), &library), S_OK);
    ASSERT_EQ(RegisterTypeLib(library.Get(), path.c_str(), nullptr), S_OK);
    std::vector<uint8_t> reference;
    ASSERT_EQ(run_in(server_.apartment(),
                     [&] {
                       hub_object_.Attach(new Hub(made_));
                       reference = marshaled(IID_IHub, hub_object_.Get());
                       return S_OK;
                     }),
              S_OK);
    ASSERT_EQ(unmarshal(reference, IID_IHub, hub_.ReleaseAndGetVoidAddress()), S_OK);
  }
  void TearDown() override {
    hub_ = nullptr;
    run_in(server_.apartment(), [&] {
      hub_object_ = nullptr;
      return S_OK;
    });
    server_.stop();
    Marshaling::TearDown();
  }

  ComPtr<ISink> sink() {
    ComPtr<ISink> made;
    made.Attach(new Sink(mine_));
    return made;
  }

  std::shared_ptr<Record> mine_ = std::make_shared<Record>();  // the sinks this thread makes
  std::shared_ptr<Record> made_ = std::make_shared<Record>();  // the sinks the hub makes
  StaThread server_;
  ComPtr<Hub> hub_object_;  // in the server's apartment
  ComPtr<IHub> hub_;
};

TEST_F(AutomationCalls, ACallbackRunsInTheWaitingCallersApartment) {
  ComPtr<ISink> callback = sink();
  LONG thread = 0;
  ASSERT_EQ(hub_->CallBack(callback.Get(), 7, &thread), S_OK);
  EXPECT_EQ(static_cast<DWORD>(thread), GetCurrentThreadId());
  auto visits = mine_->taken();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].depth, 7);
  EXPECT_EQ(visits[0].thread, GetCurrentThreadId());
  callback = nullptr;
  EXPECT_FALSE(mine_->alive) << "the hub's proxy let the callback go after the call";
}

TEST_F(AutomationCalls, AnInterfaceHandedBackIsAWorkingProxyOfTheObjectsOneIdentity) {
  ComPtr<ISink> first, second, other;
  ASSERT_EQ(hub_->Held(&first), S_OK);
  ASSERT_EQ(hub_->Held(&second), S_OK);
  ASSERT_EQ(hub_->Make(&other), S_OK);
  ASSERT_TRUE(first && second && other);
  LONG thread = 0;
  ASSERT_EQ(first->Notify(1, &thread), S_OK);
  EXPECT_EQ(static_cast<DWORD>(thread), server_.id()) << "the proxy calls into the object's apartment";
  auto visits = made_->taken();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].thread, server_.id());

  ComPtr<IUnknown> first_identity, second_identity, other_identity;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, first_identity.ReleaseAndGetVoidAddress()), S_OK);
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, second_identity.ReleaseAndGetVoidAddress()), S_OK);
  ASSERT_EQ(other->QueryInterface(IID_IUnknown, other_identity.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(first_identity.Get(), second_identity.Get());
  EXPECT_NE(first_identity.Get(), other_identity.Get());
  ComPtr<IUnknown> none;
  EXPECT_EQ(first->QueryInterface(IID_IHub, none.ReleaseAndGetVoidAddress()), E_NOINTERFACE);
}

struct VariantCase {
  const char* name;
  VARTYPE vt;
  bool null;
};

class VariantObjects : public AutomationCalls, public ::testing::WithParamInterface<VariantCase> {};

// Out: this thread's sink, which the hub calls back through the VARIANT. Back: a sink of the hub's
// in a VARIANT of the same type, a proxy whose calls run in the hub's apartment.
TEST_P(VariantObjects, TravelBothWays) {
  const VariantCase& c = GetParam();
  ComPtr<ISink> mine = c.null ? nullptr : sink();
  VARIANT value;
  value.vt = c.vt;
  value.pdispVal = mine.Get();
  VARIANT back;
  ASSERT_EQ(hub_->Echo(value, &back), S_OK);
  ASSERT_EQ(back.vt, c.vt);
  auto visits = mine_->taken();
  if (c.null) {
    EXPECT_TRUE(visits.empty());
    EXPECT_EQ(back.punkVal, nullptr);
    return;
  }
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].depth, Hub::kEchoed);
  EXPECT_EQ(visits[0].thread, GetCurrentThreadId()) << "called back through a proxy in the hub's apartment";
  ASSERT_NE(back.punkVal, nullptr);
  ComPtr<ISink> theirs;
  ASSERT_EQ(back.punkVal->QueryInterface(IID_ISink, theirs.ReleaseAndGetVoidAddress()), S_OK);
  LONG thread = 0;
  ASSERT_EQ(theirs->Notify(2, &thread), S_OK);
  EXPECT_EQ(static_cast<DWORD>(thread), server_.id());
  theirs = nullptr;
  VariantClear(&back);
  EXPECT_FALSE(made_->alive) << "the hub's sink went with its last proxy";
  mine = nullptr;
  EXPECT_FALSE(mine_->alive) << "the hub let this thread's sink go";
}

INSTANTIATE_TEST_SUITE_P(Types, VariantObjects,
                         ::testing::Values(VariantCase{"dispatch", VT_DISPATCH, false},
                                           VariantCase{"unknown", VT_UNKNOWN, false},
                                           VariantCase{"null_dispatch", VT_DISPATCH, true},
                                           VariantCase{"null_unknown", VT_UNKNOWN, true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(AutomationCalls, NullPointersTravelAsNull) {
  LONG thread = 1;
  EXPECT_EQ(hub_->CallBack(nullptr, 1, &thread), E_POINTER) << "the hub was handed null";
  EXPECT_EQ(hub_->Keep(nullptr), S_OK);
  ComPtr<IUnknown> first;
  ComPtr<IStranded> second;
  ASSERT_EQ(hub_->Give(S_OK, VARIANT_FALSE, nullptr, &first, &second), S_OK);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

TEST_F(AutomationCalls, AnObjectPassedLivesUntilBothSidesLetItGo) {
  ComPtr<ISink> kept = sink();
  ASSERT_EQ(hub_->Keep(kept.Get()), S_OK);
  kept = nullptr;
  EXPECT_TRUE(mine_->alive) << "the hub still holds it";
  ASSERT_EQ(hub_->Drop(), S_OK);
  EXPECT_FALSE(mine_->alive);
}

// A note of two bytes a character whose request passes the 64 MiB a peer joins of one call by
// its headers.
constexpr UINT kNotePastTheBound = (UINT{64} << 20) / 2;

// Calls that fail after this thread's sink was marshaled into their request: the reference is
// given back, so the sink goes when this thread lets it go.
struct RequestFailure {
  const char* name;
  std::function<HRESULT(AutomationCalls&, IHub* hub, ISink* passed)> call;
  HRESULT expected;
};

class FailedRequests : public AutomationCalls, public ::testing::WithParamInterface<RequestFailure> {
 public:
  void disconnect_hub() {
    ASSERT_EQ(run_in(server_.apartment(), [&] { return CoDisconnectObject(hub_object_.Get(), 0); }), S_OK);
  }
  void end_server() {
    run_in(server_.apartment(), [&] {
      hub_object_ = nullptr;
      return S_OK;
    });
    server_.stop();
  }
};

TEST_P(FailedRequests, GiveBackTheReferencesTheyCarried) {
  const RequestFailure& c = GetParam();
  ComPtr<ISink> passed = sink();
  EXPECT_EQ(c.call(*this, hub_.Get(), passed.Get()), c.expected);
  EXPECT_TRUE(mine_->taken().empty());
  passed = nullptr;
  EXPECT_FALSE(mine_->alive);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedRequests,
                         ::testing::Values(RequestFailure{"a_later_argument_cannot_be_marshaled",
                                                          [](AutomationCalls&, IHub* hub, ISink* passed) {
                                                            ComPtr<IStranded> stranded;
                                                            stranded.Attach(new Stranded);
                                                            return hub->Pair(passed, passed, stranded.Get());
                                                          },
                                                          REGDB_E_IIDNOTREG},
                                           RequestFailure{"the_request_is_past_the_bound_a_peer_joins",
                                                          [](AutomationCalls&, IHub* hub, ISink* passed) {
                                                            BSTR note = SysAllocStringLen(nullptr, kNotePastTheBound);
                                                            HRESULT hr = hub->KeepNoted(passed, note);
                                                            SysFreeString(note);
                                                            return hr;
                                                          },
                                                          E_INVALIDARG},
                                           RequestFailure{"the_object_is_disconnected",
                                                          [](AutomationCalls& test, IHub* hub, ISink* passed) {
                                                            static_cast<FailedRequests&>(test).disconnect_hub();
                                                            return hub->Keep(passed);
                                                          },
                                                          RPC_E_DISCONNECTED},
                                           RequestFailure{"the_objects_apartment_is_gone",
                                                          [](AutomationCalls& test, IHub* hub, ISink* passed) {
                                                            static_cast<FailedRequests&>(test).end_server();
                                                            return hub->Keep(passed);
                                                          },
                                                          RPC_E_DISCONNECTED}),
                         [](const auto& param) { return std::string(param.param.name); });

// Replies the caller does not take: the sink the hub made for `first` goes all the same, and
// the caller is handed nothing. The call did execute, so the sink it passed in is the hub's to
// keep, not given back a second time.
TEST_F(AutomationCalls, AReplyNotTakenGivesBackTheReferencesItCarried) {
  struct {
    const char* what;
    LONG result;
    VARIANT_BOOL stranded;
    HRESULT expected;
  } cases[] = {
      {"the reply cannot be encoded", S_OK, VARIANT_TRUE, REGDB_E_IIDNOTREG},
      {"the call failed", E_FAIL, VARIANT_FALSE, E_FAIL},
  };
  for (const auto& c : cases) {
    made_->alive = true;
    mine_->alive = true;
    ComPtr<ISink> kept = sink();
    IUnknown* first = reinterpret_cast<IUnknown*>(1);
    IStranded* second = reinterpret_cast<IStranded*>(1);
    EXPECT_EQ(hub_->Give(c.result, c.stranded, kept.Get(), &first, &second), c.expected) << c.what;
    EXPECT_EQ(first, nullptr) << c.what;
    EXPECT_EQ(second, nullptr) << c.what;
    EXPECT_FALSE(made_->alive) << c.what;
    kept = nullptr;
    EXPECT_TRUE(mine_->alive) << c.what << ": the hub keeps what it was passed";
    ASSERT_EQ(hub_->Drop(), S_OK);
    EXPECT_FALSE(mine_->alive) << c.what;
  }
}

// A request whose first interface pointer cannot be unmarshaled: the stub refuses it, having
// taken the reference after it too, so that object is let go.
TEST_F(AutomationCalls, AStubTakesEveryReferenceOfARequestItRefuses) {
  ComPtr<IPSFactoryBuffer> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_PSOAInterface, CLSCTX_INPROC_SERVER, nullptr, IID_IPSFactoryBuffer,
                             factory.ReleaseAndGetVoidAddress()),
            S_OK);
  ComPtr<IHub> local;
  local.Attach(new Hub(made_));
  ComPtr<IRpcStubBuffer> stub;
  ASSERT_EQ(factory->CreateStub(IID_IHub, local.Get(), &stub), S_OK);
  ComPtr<marshaler_test::loopback_channel> channel;
  channel.Attach(new marshaler_test::loopback_channel(stub.Get()));

  ComPtr<ISink> passed = sink();
  std::vector<uint8_t> good = marshaled(IID_IUnknown, passed.Get());
  std::vector<uint8_t> damaged = good;
  damaged[0] ^= 0xFF;  // no object reference's signature
  byte_writer request;
  rpc::ndr_referent_ids ids;
  for (const auto* reference : {&damaged, &good}) {
    request.align(4);
    request.u32(ids.next());
    request.u32(static_cast<uint32_t>(reference->size()));
    request.u32(static_cast<uint32_t>(reference->size()));
    request.raw(*reference);
  }
  request.align(4);
  request.u32(0);  // `third`, null

  RPCOLEMESSAGE message{};
  message.iMethod = 13;  // Pair: IDispatch's seven slots, then CallBack, Make, Held, Keep, Drop, Echo
  message.cbBuffer = static_cast<ULONG>(request.size());
  ASSERT_EQ(channel->GetBuffer(&message, IID_IHub), S_OK);
  std::memcpy(message.Buffer, request.bytes().data(), request.size());
  EXPECT_EQ(stub->Invoke(&message, channel.Get()), RPC_E_INVALID_OBJREF);
  channel->FreeBuffer(&message);
  stub->Disconnect();

  passed = nullptr;
  EXPECT_FALSE(mine_->alive) << "the reference after the damaged one was taken and let go";
}

// Another process passes a sink of its own (called back in that process while it waits) and,
// in a VT_DISPATCH VARIANT, gets one of the hub's, whose calls run here; when it is done the
// hub's sink goes.
TEST_F(AutomationCalls, InterfacePointersTravelToAnotherProcessAndBack) {
  ComPtr<IHub> hub;
  hub.Attach(new Hub(made_));
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream());
  ASSERT_EQ(CoMarshalInterface(stream.Get(), IID_IHub, hub.Get(), MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  hub = nullptr;  // the reference alone keeps it now
  PeerRun run = run_peer(MARSHALER_PEER_PATH, stream_contents(stream.Get()), {});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, std::to_string(GetCurrentThreadId()) + "\n") << "the hub's sink ran on this thread";
  auto visits = made_->taken();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].thread, GetCurrentThreadId());
  EXPECT_TRUE(destroyed_in_time(*made_)) << "the other process let the hub's sink go";
}

}  // namespace
}  // namespace innkeep::test
