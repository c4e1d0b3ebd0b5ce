// What a reference holds and how long: one identity per object and importing apartment,
// interfaces asked for on demand, the three marshal flags, disconnection, teardown, and the
// calls' answers to what they cannot take.
#include <innkeep/bstr.h>

#include <thread>

#include "marshal_fixture.h"
#include "object_reference.h"
#include "orpc_header.h"
#include "rpc_packet.h"

namespace innkeep::test {
namespace {

INNKEEP_GUID(IID_Unregistered, 0x0F1E2D3C, 0x4B5A, 0x6978, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0);

LONG combine(ITestCombiner* proxy, HRESULT* result = nullptr) {
  LONG sum = 0;
  BSTR joined = nullptr;
  HRESULT hr = proxy->Combine(1, 2, nullptr, &sum, &joined);
  SysFreeString(joined);
  if (result) *result = hr;
  return sum;
}

TEST_F(Marshaling, TwoUnmarshalingsOfOneObjectAreOneIdentity) {
  StaThread server;
  auto record = std::make_shared<Record>();
  std::vector<uint8_t> reference = export_from(server.apartment(), record, MSHLFLAGS_TABLESTRONG);
  ComPtr<ITestCombiner> first, second;
  ASSERT_EQ(unmarshal(reference, IID_ITestCombiner, first.ReleaseAndGetVoidAddress()), S_OK);
  ASSERT_EQ(unmarshal(reference, IID_ITestCombiner, second.ReleaseAndGetVoidAddress()), S_OK);
  ComPtr<IUnknown> first_identity, second_identity;
  ASSERT_EQ(first.As(first_identity), S_OK);
  ASSERT_EQ(second.As(second_identity), S_OK);
  EXPECT_EQ(first_identity, second_identity);
  EXPECT_EQ(first, second) << "one proxy per interface";

  // An interface the object has is asked for remotely and served; one it lacks is refused.
  ComPtr<ITestRelay> relay;
  ASSERT_EQ(first.As(relay), S_OK);
  LONG reached = 0;
  EXPECT_EQ(relay->Relay(nullptr, 0, &reached), S_OK);
  EXPECT_EQ(static_cast<DWORD>(reached), server.id());
  ComPtr<IUnknown> missing;
  EXPECT_EQ(first->QueryInterface(IID_Unregistered, missing.ReleaseAndGetVoidAddress()), E_NOINTERFACE);
  EXPECT_EQ(missing, nullptr);
  ComPtr<IUnknown> relay_identity;
  ASSERT_EQ(relay.As(relay_identity), S_OK);
  EXPECT_EQ(relay_identity, first_identity);

  EXPECT_EQ(release_marshal_data(reference), S_OK);
  first = nullptr;
  second = nullptr;
  relay = nullptr;
  first_identity = second_identity = relay_identity = nullptr;
  EXPECT_FALSE(record->alive) << "the last proxy gave back the references it held";
}

TEST_F(Marshaling, AProxyReleasedOnAThreadInNoApartmentStillGivesItsReferencesBack) {
  StaThread server;
  auto record = std::make_shared<Record>();
  ComPtr<ITestCombiner> proxy;
  ASSERT_EQ(unmarshal(export_from(server.apartment(), record), IID_ITestCombiner, proxy.ReleaseAndGetVoidAddress()),
            S_OK);
  std::thread([&] { proxy = nullptr; }).join();
  EXPECT_TRUE(destroyed_in_time(*record));
}

TEST_F(Marshaling, UnmarshalingInTheObjectsOwnApartmentGivesTheObject) {
  auto record = std::make_shared<Record>();
  ComPtr<ITestCombiner> object;
  object.Attach(new TestObject(record));
  ComPtr<ITestCombiner> back;
  ASSERT_EQ(unmarshal(marshaled(IID_ITestCombiner, object.Get()), IID_ITestCombiner, back.ReleaseAndGetVoidAddress()),
            S_OK);
  EXPECT_EQ(back, object);
  back = nullptr;
  object = nullptr;
  EXPECT_FALSE(record->alive) << "the reference's count went back to the exporter";
}

struct KindCase {
  const char* name;
  DWORD flags;
  HRESULT unmarshal_again;  // after the first unmarshaling's proxy is gone
};

class MarshalKinds : public Marshaling, public ::testing::WithParamInterface<KindCase> {};

TEST_P(MarshalKinds, AReferenceLastsAsItsFlagsSay) {
  const KindCase& c = GetParam();
  StaThread server;
  auto record = std::make_shared<Record>();
  std::vector<uint8_t> reference = export_from(server.apartment(), record, c.flags);
  {
    ComPtr<ITestCombiner> proxy;
    ASSERT_EQ(unmarshal(reference, IID_ITestCombiner, proxy.ReleaseAndGetVoidAddress()), S_OK);
    EXPECT_EQ(combine(proxy.Get()), 3);
  }
  ComPtr<ITestCombiner> again;
  EXPECT_EQ(unmarshal(reference, IID_ITestCombiner, again.ReleaseAndGetVoidAddress()), c.unmarshal_again);
  EXPECT_EQ(record->alive, SUCCEEDED(c.unmarshal_again));
  if (again) {
    EXPECT_EQ(combine(again.Get()), 3);
  }

  // Releasing the data ends what it still holds; proxies keep the object until they go.
  EXPECT_EQ(release_marshal_data(reference), S_OK);
  EXPECT_EQ(record->alive, SUCCEEDED(c.unmarshal_again));
  again = nullptr;
  EXPECT_FALSE(record->alive);
  EXPECT_EQ(unmarshal(reference, IID_ITestCombiner, again.ReleaseAndGetVoidAddress()), CO_E_OBJNOTCONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Flags, MarshalKinds,
                         ::testing::Values(KindCase{"normal", MSHLFLAGS_NORMAL, CO_E_OBJNOTCONNECTED},
                                           KindCase{"table_strong", MSHLFLAGS_TABLESTRONG, S_OK},
                                           KindCase{"table_weak", MSHLFLAGS_TABLEWEAK, CO_E_OBJNOTCONNECTED}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Marshaling, ReleasingANormalReferenceUnreadLetsTheObjectGo) {
  StaThread server;
  auto record = std::make_shared<Record>();
  std::vector<uint8_t> reference = export_from(server.apartment(), record);
  EXPECT_TRUE(record->alive);
  EXPECT_EQ(release_marshal_data(reference), S_OK);
  EXPECT_FALSE(record->alive);
}

TEST_F(Marshaling, ADisconnectedObjectAnswersItsProxiesDisconnected) {
  StaThread server;
  auto record = std::make_shared<Record>();
  ComPtr<ITestCombiner> object;
  std::vector<uint8_t> reference;
  ASSERT_EQ(run_in(server.apartment(),
                   [&] {
                     object.Attach(new TestObject(record));
                     reference = marshaled(IID_ITestCombiner, object.Get());
                     return S_OK;
                   }),
            S_OK);
  ComPtr<ITestCombiner> proxy;
  ASSERT_EQ(unmarshal(reference, IID_ITestCombiner, proxy.ReleaseAndGetVoidAddress()), S_OK);
  EXPECT_EQ(combine(proxy.Get()), 3);

  ASSERT_EQ(run_in(server.apartment(), [&] { return CoDisconnectObject(object.Get(), 0); }), S_OK);
  HRESULT hr = S_OK;
  combine(proxy.Get(), &hr);
  EXPECT_EQ(hr, RPC_E_DISCONNECTED);
  ComPtr<ITestRelay> relay;
  EXPECT_EQ(proxy.As(relay), RPC_E_DISCONNECTED) << "a remote QueryInterface fails alike";
  ASSERT_EQ(run_in(server.apartment(),
                   [&] {
                     object = nullptr;
                     return S_OK;
                   }),
            S_OK);
  EXPECT_FALSE(record->alive) << "the exporter let the object go at once";
}

TEST_F(Marshaling, TearingDownAnApartmentDisconnectsWhatItExported) {
  auto record = std::make_shared<Record>();
  ComPtr<ITestCombiner> proxy;
  {
    StaThread server;
    ASSERT_EQ(unmarshal(export_from(server.apartment(), record), IID_ITestCombiner, proxy.ReleaseAndGetVoidAddress()),
              S_OK);
    EXPECT_EQ(combine(proxy.Get()), 3);
  }
  EXPECT_FALSE(record->alive);
  HRESULT hr = S_OK;
  combine(proxy.Get(), &hr);
  EXPECT_EQ(hr, RPC_E_DISCONNECTED);
}

TEST_F(Marshaling, CallsRefuseWhatTheyCannotTake) {
  auto record = std::make_shared<Record>();
  ComPtr<ITestCombiner> object;
  object.Attach(new TestObject(record));
  ComPtr<IStream> stream;
  stream.Attach(create_memory_stream());

  EXPECT_EQ(CoMarshalInterface(stream.Get(), IID_ITestCombiner, object.Get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0),
            E_INVALIDARG)
      << "no exporter reaches another machine";
  EXPECT_EQ(CoMarshalInterface(stream.Get(), IID_ITestCombiner, object.Get(), MSHCTX_INPROC, nullptr, 3), E_INVALIDARG);
  EXPECT_EQ(CoMarshalInterface(stream.Get(), IID_Unregistered, object.Get(), MSHCTX_INPROC, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(stream_contents(stream.Get()).size(), 0u) << "a refused marshaling writes nothing";

  ULONG size = 0;
  ASSERT_EQ(CoGetMarshalSizeMax(&size, IID_ITestCombiner, object.Get(), MSHCTX_INPROC, nullptr, 0), S_OK);
  std::vector<uint8_t> reference = marshaled(IID_ITestCombiner, object.Get());
  EXPECT_EQ(reference.size(), size);

  // Damaged references: nothing is unmarshaled, and the good one still is.
  ComPtr<IUnknown> got;
  for (size_t cut : {size_t{0}, size_t{10}, reference.size() - 1}) {
    std::vector<uint8_t> short_reference(reference.begin(), reference.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_EQ(unmarshal(short_reference, IID_ITestCombiner, got.ReleaseAndGetVoidAddress()), RPC_E_INVALID_OBJREF)
        << cut << " bytes";
    EXPECT_EQ(got, nullptr);
  }
  std::vector<uint8_t> bad_signature = reference;
  bad_signature[0] ^= 0xFF;
  EXPECT_EQ(unmarshal(bad_signature, IID_ITestCombiner, got.ReleaseAndGetVoidAddress()), RPC_E_INVALID_OBJREF);
  std::vector<uint8_t> other_process = reference;
  other_process[32] ^= 0xFF;  // the exporter id
  EXPECT_EQ(unmarshal(other_process, IID_ITestCombiner, got.ReleaseAndGetVoidAddress()), RPC_E_INVALID_OBJREF)
      << "another process's object, and no address to reach it by";
  EXPECT_EQ(unmarshal(reference, IID_ITestCombiner, got.ReleaseAndGetVoidAddress()), S_OK);
  got = nullptr;

  CLSID clsid;
  EXPECT_EQ(CoGetPSClsid(IID_ITestCombiner, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestProxyStub);
  EXPECT_EQ(CoGetPSClsid(IID_Unregistered, &clsid), REGDB_E_IIDNOTREG);

  // A thread in no apartment.
  std::thread([&] {
    ComPtr<IStream> elsewhere;
    elsewhere.Attach(create_memory_stream());
    EXPECT_EQ(CoMarshalInterface(elsewhere.Get(), IID_ITestCombiner, object.Get(), MSHCTX_INPROC, nullptr, 0),
              CO_E_NOTINITIALIZED);
    ComPtr<IUnknown> none;
    EXPECT_EQ(unmarshal(reference, IID_ITestCombiner, none.ReleaseAndGetVoidAddress()), CO_E_NOTINITIALIZED);
  }).join();
}

}  // namespace
}  // namespace innkeep::test
