// The NDR engine between an interpreted proxy and an interpreted stub over a loopback channel:
// every format code of the test interface on the wire, bodies that do not match refused on
// either side with nothing handed back and nothing leaked, descriptions the engine does not
// know refused before any call, and the proxy table's marks put back when its last proxy goes.
#include <innkeep/async_call.h>
#include <innkeep/bstr.h>
#include <innkeep/com_ptr.h>
#include <innkeep/task_memory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "marshaler_loopback.h"
#include "ndr_test_channel.h"
#include "ndr_test_object.h"
#include "ndr_test_ps.h"

namespace innkeep::test {
namespace {

using Bytes = std::vector<uint8_t>;
// The value the proxy table's method slots hold while no proxy is live: a pointer with all bits
// set.
void* const kMark = reinterpret_cast<void*>(~uintptr_t{0});

// One complete call path. A call on `calls` is encoded by the proxy, carried by the loopback
// channel to the stub, and made on `object`; the reply returns the same way. Tests look at the
// channel for the bytes, at `object` for how many calls arrived, and at `outer` for leaked
// references.
struct Bench {
  OuterUnknown outer;
  ComPtr<IPSFactoryBuffer> factory;
  ComPtr<TestNdrObject> object;
  ComPtr<IRpcStubBuffer> stub;
  ComPtr<marshaler_test::loopback_channel> channel;
  ComPtr<IRpcProxyBuffer> proxy;
  ITestNdr* calls = nullptr;  // the proxy's interface, counted on `outer`

  // The defaults serve the test library itself; a changed copy of it passes its own files and
  // factory record. The checks are EXPECT because googletest's ASSERT macros cannot return from a
  // constructor.
  explicit Bench(const ProxyFileInfo* const* files = ndr_test_ps::file_list,
                 CStdPSFactoryBuffer* record = &ndr_test_ps::factory) {
    EXPECT_EQ(NdrDllGetClassObject(CLSID_TestNdrPS, IID_IPSFactoryBuffer, factory.ReleaseAndGetVoidAddress(), files,
                                   &CLSID_TestNdrPS, record),
              S_OK);
    object.Attach(new TestNdrObject);
    EXPECT_EQ(factory->CreateStub(IID_ITestNdr, object.Get(), &stub), S_OK);
    channel.Attach(new marshaler_test::loopback_channel(stub.Get()));
    EXPECT_EQ(factory->CreateProxy(&outer, IID_ITestNdr, &proxy, reinterpret_cast<void**>(&calls)), S_OK);
    EXPECT_EQ(proxy->Connect(channel.Get()), S_OK);
  }
  // The order matters: `calls` points into the proxy, so its reference is given back while the
  // proxy still exists, and the proxy goes before the channel it is connected to. After that
  // nothing may still count on `outer`.
  ~Bench() {
    calls->Release();
    proxy = nullptr;
    channel = nullptr;
    stub = nullptr;
    EXPECT_EQ(outer.references, 0u);
    EXPECT_EQ(object->calls >= 0, true);
  }
};

// Reads two digits at a time, so spaces may stand only between whole pairs: "28000000 FEFF" gives
// six bytes. A single digit left at the end is dropped.
Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

TEST(NdrEngine, BaseTypesTravelAlignedAndComeBackThroughASimpleReference) {
  Bench b;
  LONG total = -1;
  ASSERT_EQ(b.calls->Add(40, -2, &total), S_OK);
  EXPECT_EQ(total, 38);
  // 40 takes four bytes and -2 two, both little-endian. The result pointer is not part of the
  // request.
  EXPECT_EQ(b.channel->requests.back(), hex("28000000 FEFF"));
}

TEST(NdrEngine, AnArrayCountedByAnArgumentTravelsWithItsCountFirst) {
  Bench b;
  SHORT items[] = {1, 2, 3};
  LONG sum = 0;
  ASSERT_EQ(b.calls->SumItems(3, items, &sum), S_OK);
  EXPECT_EQ(sum, 6);
  // The count goes twice, first as the argument and then as the array's own maximum count, before
  // three two-byte items.
  EXPECT_EQ(b.channel->requests.back(), hex("03000000 03000000 0100 0200 0300"));
  // With a count of zero the array pointer must still be non-null; the sum going from 6 to 0 shows
  // that the result was written.
  ASSERT_EQ(b.calls->SumItems(0, items, &sum), S_OK);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(b.calls->SumItems(3, nullptr, &sum), RPC_X_NULL_REF_POINTER) << "a reference is never null";
  EXPECT_EQ(b.calls->Add(1, 2, nullptr), RPC_X_NULL_REF_POINTER);
  EXPECT_EQ(b.object->calls, 2) << "a refused call reaches nobody";
}

TEST(NdrEngine, AConformantStructureTravelsBehindAUniquePointerBothWays) {
  Bench b;
  Counted* in = make_counted(7, {10, 20});
  Counted* out = reinterpret_cast<Counted*>(&b);  // not null: the proxy clears it
  ASSERT_EQ(b.calls->Reverse(in, &out), S_OK);
  // In order: the referent id, the maximum count 2, the tag 7, the member count 2 with two bytes
  // of padding, then 10 and 20. The maximum count is moved ahead of the structure it belongs to.
  EXPECT_EQ(b.channel->requests.back(), hex("00000200 02000000 07000000 0200 0000 0A000000 14000000"));
  ASSERT_NE(out, nullptr);
  // The object adds one to the tag and reverses the items, so a reply that merely echoed the
  // request would fail here. The returned structure is the caller's to free with CoTaskMemFree.
  EXPECT_EQ(out->tag, 8);
  EXPECT_EQ(items_of(out), (std::vector<LONG>{20, 10}));
  CoTaskMemFree(out);
  CoTaskMemFree(in);

  out = reinterpret_cast<Counted*>(&b);
  ASSERT_EQ(b.calls->Reverse(nullptr, &out), S_OK);
  EXPECT_EQ(b.channel->requests.back(), hex("00000000"));
  EXPECT_EQ(out, nullptr);
}

TEST(NdrEngine, ADoubleAndAHyperTakeTwoSlotsAndABstrGoesInAndComesBackChanged) {
  Bench b;
  BSTR text = SysAllocString(u"a");
  LONGLONG big = 0;
  ASSERT_EQ(b.calls->Mix(1.5, &text, &big), S_OK);
  // The double 1.5 fills the first eight bytes, and the BSTR follows in its own wire form. The
  // LONGLONG is only an out value, so it does not appear.
  EXPECT_EQ(b.channel->requests.back(), hex("000000000000F83F 00000200 01000000 02000000 01000000 6100"));
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"a!");
  EXPECT_EQ(big, 1500000);
  SysFreeString(text);
  text = nullptr;
  // A null BSTR goes in and a new string comes back, so the proxy must be able to fill a pointer
  // that held nothing.
  ASSERT_EQ(b.calls->Mix(-2, &text, &big), S_OK);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"!");
  EXPECT_EQ(big, -2000000);
  SysFreeString(text);
}

TEST(NdrEngine, AFailedCallHandsBackNoOutValueEvenWhenItsReplyCarriesOne) {
  Bench b;
  b.object->result = E_ACCESSDENIED;
  Counted* in = make_counted(1, {5});
  Counted* out = nullptr;
  EXPECT_EQ(b.calls->Reverse(in, &out), E_ACCESSDENIED);
  EXPECT_EQ(out, nullptr);
  // Starts nonzero so that the proxy's clearing of it shows.
  LONGLONG big = 9;
  BSTR text = nullptr;
  EXPECT_EQ(b.calls->Mix(3, &text, &big), E_ACCESSDENIED);
  EXPECT_EQ(big, 0);
  SysFreeString(text);  // in and out: the caller's to free either way
  CoTaskMemFree(in);
}

// A reply changed after the stub wrote it: the proxy refuses it whole.
struct DamagedReply {
  const char* what;
  std::function<void(Bytes&)> damage;
};

TEST(NdrEngine, AReplyThatDoesNotMatchIsRefusedAndHandsBackNothing) {
  // The offsets index the reply to Reverse: the maximum count is at 4 to 7 and the member count
  // starts at 12, after the tag. Setting byte 7 to 0x7F turns a count of 3 into 0x7F000003, far
  // more than the reply can hold.
  const DamagedReply cases[] = {
      {"one byte short", [](Bytes& r) { r.pop_back(); }},
      {"one byte long", [](Bytes& r) { r.push_back(0); }},
      {"empty", [](Bytes& r) { r.clear(); }},
      {"a maximum count one more than its member says", [](Bytes& r) { r[4] += 1; }},
      {"a member count one more than the maximum", [](Bytes& r) { r[12] += 1; }},
      {"a count past every byte there is", [](Bytes& r) { r[7] = 0x7F; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.channel->damage = c.damage;
    Counted* in = make_counted(1, {5, 6, 7});
    Counted* out = reinterpret_cast<Counted*>(&b);
    EXPECT_EQ(b.calls->Reverse(in, &out), RPC_X_BAD_STUB_DATA);
    EXPECT_EQ(out, nullptr);
    // A refused reply must still have its buffer given back to the channel.
    EXPECT_EQ(b.channel->buffers_held(), 0u);
    CoTaskMemFree(in);
  }
  // Only the first three changes carry over to Mix, because the others rely on where Reverse's
  // counts lie.
  for (const auto& c : {cases[0], cases[1], cases[2]}) {
    SCOPED_TRACE(c.what);
    Bench b;
    b.channel->damage = c.damage;
    // An in and out string stays the caller's after a refusal, so the test makes no claim about
    // its text and only frees it.
    BSTR text = SysAllocString(u"kept");
    LONGLONG big = 5;
    EXPECT_EQ(b.calls->Mix(1, &text, &big), RPC_X_BAD_STUB_DATA);
    EXPECT_EQ(big, 0);
    SysFreeString(text);
  }
}

// Calls the stub with `request` for `slot` and answers Invoke's result.
HRESULT invoke(Bench& b, Bytes request, ULONG slot) {
  // The message points into `request`, which is taken by value and so lives until Invoke returns.
  RPCOLEMESSAGE message = request_message(request, slot);
  ScriptedChannel replies;
  // The channel is on the stack; this extra reference keeps the stub's own balanced pairs from
  // bringing its count to zero.
  replies.AddRef();
  return b.stub->Invoke(&message, &replies);
}

TEST(NdrEngine, EveryShortenedRequestIsRefusedByTheStubWithoutCallingTheObject) {
  struct Request {
    ULONG slot;
    Bytes bytes;
  };
  const Request requests[] = {
      {3, hex("28000000 FEFF")},
      {4, hex("03000000 03000000 0100 0200 0300")},
      {5, hex("00000200 02000000 07000000 0200 0000 0A000000 14000000")},
      {6, hex("000000000000F83F 00000200 01000000 02000000 01000000 6100")},
  };
  // A fresh Bench for each request lets the call count start at zero. The whole request is sent
  // first, which proves that the bytes are good and that each later refusal comes from the length
  // alone. Slot 3's six bytes, for example, are then tried at lengths 0 to 5 and at 7.
  for (const Request& r : requests) {
    Bench b;
    ASSERT_EQ(invoke(b, r.bytes, r.slot), S_OK) << "slot " << r.slot << " whole";
    for (size_t length = 0; length < r.bytes.size(); ++length)
      EXPECT_EQ(invoke(b, Bytes(r.bytes.begin(), r.bytes.begin() + static_cast<ptrdiff_t>(length)), r.slot),
                RPC_X_BAD_STUB_DATA)
          << "slot " << r.slot << " cut to " << length;
    Bytes longer = r.bytes;
    longer.push_back(0);
    EXPECT_EQ(invoke(b, longer, r.slot), RPC_X_BAD_STUB_DATA) << "slot " << r.slot << " with a byte more";
    EXPECT_EQ(b.object->calls, 1) << "only the whole request reached the object";
  }
}

TEST(NdrEngine, TheStubRefusesCountsThatDisagree) {
  Bench b;
  // The argument says 3 while the array says 2 and carries two items, so the body is well formed
  // apart from that disagreement.
  EXPECT_EQ(invoke(b, hex("03000000 02000000 0100 0200"), 4), RPC_X_BAD_STUB_DATA) << "array against its argument";
  EXPECT_EQ(invoke(b, hex("00000200 02000000 07000000 0300 0000 0A000000 14000000"), 5), RPC_X_BAD_STUB_DATA)
      << "structure member against the maximum count";
  EXPECT_EQ(invoke(b, hex("FFFFFFFF 03000000 0100 0200 0300"), 4), RPC_S_INVALID_BOUND) << "a negative count";
  // The interface's own methods are slots 3 to 6. Slot 7 is one past the end, and slot 2 belongs
  // to IUnknown, which is not called through the stub.
  EXPECT_EQ(invoke(b, hex("28000000 FEFF"), 7), RPC_S_PROCNUM_OUT_OF_RANGE);
  EXPECT_EQ(invoke(b, hex("28000000 FEFF"), 2), RPC_S_PROCNUM_OUT_OF_RANGE);
  EXPECT_EQ(b.object->calls, 0);
  b.stub->Disconnect();
  // The request is a valid one, so the error can only come from the stub having let go of its
  // object.
  EXPECT_EQ(invoke(b, hex("28000000 FEFF"), 3), CO_E_OBJNOTCONNECTED);
}

TEST(NdrEngine, TheStubAnswersForItsInterfaceAndItsServer) {
  Bench b;
  EXPECT_EQ(b.stub->CountRefs(), 1u);
  // The answer is the stub itself with a reference added, which the caller must release.
  IRpcStubBuffer* same = b.stub->IsIIDSupported(IID_ITestNdr);
  EXPECT_EQ(same, b.stub.Get());
  if (same) same->Release();
  EXPECT_EQ(b.stub->IsIIDSupported(IID_IUnknown), nullptr);
  void* server = nullptr;
  EXPECT_EQ(b.stub->DebugServerQueryInterface(&server), S_OK);
  EXPECT_EQ(server, static_cast<ITestNdr*>(b.object.Get()));
  b.stub->Disconnect();
  EXPECT_EQ(b.stub->CountRefs(), 0u);
  EXPECT_EQ(b.stub->DebugServerQueryInterface(&server), CO_E_OBJNOTCONNECTED);
}

TEST(NdrEngine, TheProxyOfAnInterfaceWithoutAnAsynchronousTwinMakesNoCallObjects) {
  Bench b;
  // Starts non-null so that the failed query is seen to clear it. The one reference left on
  // `outer` is the one held by the Bench's `calls`.
  void* calls = &b;
  EXPECT_EQ(b.proxy->QueryInterface(IID_ICallFactory, &calls), E_NOINTERFACE);
  EXPECT_EQ(calls, nullptr);
  EXPECT_EQ(b.outer.references, 1u);
}

TEST(NdrEngine, AProxyWithoutItsChannelFailsAtOnce) {
  Bench b;
  b.proxy->Disconnect();
  LONG total = 3;
  EXPECT_EQ(b.calls->Add(1, 2, &total), RPC_E_DISCONNECTED);
  // The call fails in the proxy before anything is sent.
  EXPECT_EQ(b.channel->calls, 0);
}

TEST(NdrEngine, TheProxyTableIsFilledWhileProxiesLiveAndMarkedAgainWhenTheLastGoes) {
  // `+ 1` steps over the header to the method pointers behind it, where index 3 is the first slot
  // after IUnknown's three.
  void** vtable = reinterpret_cast<void**>(ndr_test_ps::file_list[0]->pProxyVtblList[0] + 1);
  // The table is shared by the whole process, so this also needs every earlier test to have
  // released its proxies.
  ASSERT_EQ(vtable[3], kMark);
  {
    Bench first;
    EXPECT_NE(vtable[3], kMark);
    EXPECT_NE(vtable[6], kMark);
    {
      // A second proxy shares the filled table. Its end must not bring the marks back, or the
      // first proxy's next call would jump through one.
      Bench second;
      LONG total = 0;
      EXPECT_EQ(second.calls->Add(1, 1, &total), S_OK);
    }
    EXPECT_NE(vtable[3], kMark) << "the first proxy still runs through it";
    LONG total = 0;
    EXPECT_EQ(first.calls->Add(2, 2, &total), S_OK);
    EXPECT_EQ(total, 4);
  }
  for (size_t slot = 3; slot < 7; ++slot) EXPECT_EQ(vtable[slot], kMark) << slot;
  EXPECT_EQ(NdrDllCanUnloadNow(&ndr_test_ps::factory), S_OK);
  // The table has to fill again after being marked, not just once in the life of the process.
  Bench again;
  LONG total = 0;
  EXPECT_EQ(again.calls->Add(3, 3, &total), S_OK);
  EXPECT_EQ(total, 6);
}

// A change to one of the test library's format strings, which the engine must refuse.
struct BadDescription {
  const char* what;
  bool types;  // the change is to the type format string, else to the procedures'
  // Where the new bytes go. They overwrite what is there, so the string keeps its length and the
  // other offsets stay valid.
  size_t offset;
  std::vector<unsigned char> bytes;
};

TEST(NdrEngine, ADescriptionTheEngineDoesNotKnowIsRefusedBeforeAnyCall) {
  const BadDescription cases[] = {
      {"an unknown type code", true, 2, {0x1A}},
      {"a structure whose members are not its size", true, 22, {0x0C}},
      {"an array whose elements are not its element type's size", true, 8, {0x04}},
      {"a conformance with an operator", true, 11, {0x01}},
      {"a conformance naming the result's stack offset", true, 12, {0x10}},
      {"a user type of eight bytes in memory", true, 48, {0x08}},
      {"a pointer to itself", true, 18, {0xFE, 0xFF}},
      {"a pointer attribute the engine does not know", true, 17, {0x20}},
      {"a procedure with another number than its slot", false, 6, {0x09}},
      {"a stack that is not its arguments' size", false, 8, {0x18}},
      {"an explicit handle", false, 0, {0x00}},
      {"no object procedure", false, 1, {0x68}},
      {"a pipe", false, 16, {0x4C}},
      {"an [out] value", false, 28, {0x50, 0x00}},
      {"an [in, out] pointer", false, 102, {0x1B}},
      {"arguments that overlap on the stack", false, 24, {0x04}},
  };
  // Each case starts from fresh copies of both format strings and changes one or two bytes, so one
  // case cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> procedures(std::begin(ndr_test_ps::procedure_format),
                                          std::end(ndr_test_ps::procedure_format));
    std::vector<unsigned char> types(std::begin(ndr_test_ps::type_format), std::end(ndr_test_ps::type_format));
    std::copy(c.bytes.begin(), c.bytes.end(), (c.types ? types : procedures).begin() + c.offset);
    ndr_test_ps::variant library(procedures, types);
    ComPtr<IPSFactoryBuffer> factory;
    // Getting the factory succeeds even with a bad description; the refusal comes when a proxy or
    // a stub is created.
    ASSERT_EQ(NdrDllGetClassObject(CLSID_TestNdrPS, IID_IPSFactoryBuffer, factory.ReleaseAndGetVoidAddress(),
                                   library.files, &CLSID_TestNdrPS, &library.factory),
              S_OK);
    OuterUnknown outer;
    // Both out pointers start as non-null junk, so the null checks below show that the failed call
    // cleared them.
    IRpcProxyBuffer* proxy = reinterpret_cast<IRpcProxyBuffer*>(&outer);
    void* object = &outer;
    EXPECT_EQ(factory->CreateProxy(&outer, IID_ITestNdr, &proxy, &object), RPC_S_INTERNAL_ERROR);
    EXPECT_EQ(proxy, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(library.proxy_table.Vtbl[3], kMark) << "nothing was filled";
    ComPtr<TestNdrObject> server;
    server.Attach(new TestNdrObject);
    IRpcStubBuffer* stub = reinterpret_cast<IRpcStubBuffer*>(&outer);
    // The stub side must refuse the same description independently, since a server may never
    // create a proxy.
    EXPECT_EQ(factory->CreateStub(IID_ITestNdr, server.Get(), &stub), RPC_S_INTERNAL_ERROR);
    EXPECT_EQ(stub, nullptr);
    // The factory goes first, because the question that follows is whether anything still holds
    // the library; a failed creation must leave nothing counted.
    factory = nullptr;
    EXPECT_EQ(NdrDllCanUnloadNow(&library.factory), S_OK);
  }
}

TEST(NdrEngine, TheUnchangedVariantIsServedLikeTheLibrary) {
  // The variant the refusals start from works, so each refusal is its change's.
  ndr_test_ps::variant library({std::begin(ndr_test_ps::procedure_format), std::end(ndr_test_ps::procedure_format)},
                               {std::begin(ndr_test_ps::type_format), std::end(ndr_test_ps::type_format)});
  // `library` is declared before the Bench and so outlives it, which the proxy needs while it is
  // being released through those tables.
  Bench b(library.files, &library.factory);
  LONG total = 0;
  EXPECT_EQ(b.calls->Add(5, 6, &total), S_OK);
  EXPECT_EQ(total, 11);
}

}  // namespace
}  // namespace innkeep::test
