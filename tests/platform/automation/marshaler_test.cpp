// The automation marshaler drives a real Reservation (Quorvath's, registered in the test's root)
// through its proxy, a loopback channel and its stub: every call runs the encoding both ways.
#include <innkeep/activation.h>
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/builtin_classes.h>
#include <innkeep/module.h>
#include <innkeep/typelib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Quorvath.h>

#include "../../reservation/reservation_properties.h"
#include "../rpc/object_table.h"
#include "marshaler_pair.h"

namespace {

using text = reservation_test::Text;
using reservation_test::kProperties;
using reservation_test::kSampleTexts;
using property = reservation_test::Property;

// Checks that a marshaled IReservation behaves like the object called directly, and that damaged
// messages are refused. SetUp registers the server, creates the object and builds a proxy, channel
// and stub around it. Tests then call pair_.proxy and compare the outcome with object_, the
// instance behind the stub, or with a twin from make() that is called only directly. The channel
// counts calls, keeps the request bytes and lets a test alter a reply through its damage hook
// before the proxy decodes it. Other tests skip the proxy and hand the stub a message themselves.
class MarshalerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    module_ = LoadLibraryA(QUORVATH_PATH);
    ASSERT_NE(module_, nullptr);
    auto register_server = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
    ASSERT_NE(register_server, nullptr);
    // Registration has to come before make(), because CoCreateInstance finds the class through
    // what the server registers here.
    ASSERT_EQ(register_server(), S_OK);
    object_ = make();
    // An ASSERT inside a helper leaves only that helper, so this wrapper is what stops SetUp when
    // the pair can't be built.
    ASSERT_NO_FATAL_FAILURE(pair_.make(IID_IReservation, object_));
  }
  void TearDown() override {
    // The order matters: the pair lets go of the object first, then the references in made_ are
    // released, and only then is the library unloaded, since it holds the code those Release calls
    // run.
    pair_.take_apart();
    for (IReservation* r : made_) r->Release();
    FreeLibrary(module_);
    CoUninitialize();
  }

  // The reference belongs to made_ and is released in TearDown, so callers must not release it.
  // EXPECT is used because ASSERT can't appear in a function that returns a value; a failed
  // creation therefore comes back as null.
  IReservation* make() {
    IReservation* r = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Reservation, nullptr, CLSCTX_INPROC_SERVER, IID_IReservation,
                               reinterpret_cast<void**>(&r)),
              S_OK);
    if (r) made_.push_back(r);
    return r;
  }

  HMODULE module_ = nullptr;
  IReservation* object_ = nullptr;
  marshaler_test::marshaled_pair<IReservation> pair_;
  std::vector<IReservation*> made_;
};

TEST_F(MarshalerTest, EveryPropertyReadsThroughTheProxyAsItDoesInProcess) {
  IReservation* twin = make();
  for (const property& p : kProperties) {
    for (const std::u16string& value : kSampleTexts) {
      text sent(value);
      // put and get are member pointers, so one table entry makes the identical call on the proxy,
      // the twin and the real object.
      ASSERT_EQ((pair_.proxy->*p.put)(sent.get()), S_OK) << p.name;
      ASSERT_EQ((twin->*p.put)(sent.get()), S_OK) << p.name;
      // Three reads of one property: through the proxy, from the twin, and from the object behind
      // the stub. The last one catches a put that never arrived, which a comparison of proxy and
      // twin alone would not pin down.
      text through, direct, on_object;
      ASSERT_EQ((pair_.proxy->*p.get)(through.out()), S_OK) << p.name;
      ASSERT_EQ((twin->*p.get)(direct.out()), S_OK) << p.name;
      ASSERT_EQ((object_->*p.get)(on_object.out()), S_OK) << p.name;
      EXPECT_EQ(through.str(), direct.str()) << p.name;
      EXPECT_EQ(on_object.str(), direct.str()) << p.name << ": the put reached the real object";
    }
    ASSERT_EQ((pair_.proxy->*p.put)(nullptr), S_OK) << p.name << ": a null BSTR travels as one";
    text cleared;
    ASSERT_EQ((pair_.proxy->*p.get)(cleared.out()), S_OK);
    EXPECT_EQ(cleared.str(), u"") << p.name;
  }
}

TEST_F(MarshalerTest, TheSummaryComesBackByteForByte) {
  IReservation* twin = make();
  size_t i = 0;
  for (const property& p : kProperties) {
    ++i;
    // The padding grows with each property: the first gets one #, the second two, and so on. The
    // modulo wraps the sample index, so there may be more properties than samples.
    text value(kSampleTexts[i % std::size(kSampleTexts)] + std::u16string(i, u'#'));
    ASSERT_EQ((pair_.proxy->*p.put)(value.get()), S_OK);
    ASSERT_EQ((twin->*p.put)(value.get()), S_OK);
  }
  text through, direct;
  ASSERT_EQ(pair_.proxy->get_Summary(through.out()), S_OK);
  ASSERT_EQ(twin->get_Summary(direct.out()), S_OK);
  // The byte length comes from the BSTR's own prefix, so a lost or added byte shows up even where
  // the texts would look the same.
  ASSERT_EQ(SysStringByteLen(through.get()), SysStringByteLen(direct.get()));
  EXPECT_EQ(through.str(), direct.str());
}

TEST_F(MarshalerTest, ANullOutPointerFailsWithoutACall) {
  EXPECT_EQ(pair_.proxy->get_Summary(nullptr), E_POINTER);
  // The count is still zero because SetUp sends nothing through the channel, so the proxy must
  // have refused the null pointer by itself.
  EXPECT_EQ(pair_.channel->calls, 0);
}

TEST_F(MarshalerTest, ADisconnectedProxyFailsAtOnceAndLeavesItsOutputEmpty) {
  pair_.proxy_buffer->Disconnect();
  text name(u"left over");
  // out starts as a non-null pointer, so finding null afterwards proves that the proxy cleared it
  // even though the call failed.
  BSTR out = name.get();
  EXPECT_EQ(pair_.proxy->get_HotelName(&out), RPC_E_DISCONNECTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(pair_.channel->calls, 0);
}

// A reply cut anywhere, or longer than its HRESULT, is refused: the caller's output stays null
// and nothing it read is kept.
TEST_F(MarshalerTest, DamagedRepliesAreRefusedAndLeaveTheOutputEmpty) {
  text value(u"Hôtel du Lac");
  ASSERT_EQ(pair_.proxy->put_HotelName(value.get()), S_OK);
  std::vector<uint8_t> whole;
  // This first hook changes nothing; it copies the intact reply, from which the loop below makes
  // its damaged ones.
  pair_.channel->damage = [&](std::vector<uint8_t>& reply) { whole = reply; };
  text got;
  ASSERT_EQ(pair_.proxy->get_HotelName(got.out()), S_OK);
  ASSERT_FALSE(whole.empty());
  // The bound is inclusive on purpose. For a reply of N bytes, sizes 0 to N-1 cut it short, while
  // size N, which would be the valid reply, gets one extra byte instead.
  for (size_t size = 0; size <= whole.size(); ++size) {
    pair_.channel->damage = [&](std::vector<uint8_t>& reply) {
      reply = whole;
      if (size < whole.size()) {
        reply.resize(size);
      } else {
        reply.push_back(0);
      }
    };
    BSTR out = nullptr;
    EXPECT_EQ(pair_.proxy->get_HotelName(&out), RPC_X_BAD_STUB_DATA) << size;
    EXPECT_EQ(out, nullptr) << size;
  }
}

// A reply that carries an [out] value beside a failing result hands the caller nothing: the
// value is freed, not left for a caller who frees none after a failure.
TEST_F(MarshalerTest, AFailedReplyHandsBackNoOutValue) {
  text value(u"Zürich");
  ASSERT_EQ(pair_.proxy->put_HotelName(value.get()), S_OK);
  // The HRESULT is the last four bytes of the reply, so overwriting them turns a success into a
  // failure while the encoded value in front stays intact. 0xFEFF0000 has its top bit set, which
  // is what makes it a failure code.
  pair_.channel->damage = [](std::vector<uint8_t>& reply) {
    ASSERT_GE(reply.size(), 4u);
    const uint32_t failure = 0xFEFF0000u;  // as a fuzzer once sent it
    std::memcpy(reply.data() + reply.size() - 4, &failure, 4);
  };
  BSTR out = nullptr;
  EXPECT_EQ(pair_.proxy->get_HotelName(&out), static_cast<HRESULT>(0xFEFF0000u));
  EXPECT_EQ(out, nullptr);

  // The same for IDispatch::Invoke: its result, and its exception's texts unless the failure is
  // DISP_E_EXCEPTION.
  VARIANT result;
  EXCEPINFO exception;
  UINT arg_err = 0;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The hook is still installed, so this reply too ends in the failure code, whatever the object
  // answered.
  EXPECT_EQ(pair_.proxy->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &exception, &arg_err),
            static_cast<HRESULT>(0xFEFF0000u));
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(exception.bstrSource, nullptr);
  EXPECT_EQ(exception.bstrDescription, nullptr);
}

// Requests the stub is handed directly: each refused with its code, the object unchanged.
TEST_F(MarshalerTest, DamagedRequestsAreRefusedAndChangeNothing) {
  text value(u"Hôtel");
  ASSERT_EQ(pair_.proxy->put_City(value.get()), S_OK);
  // A request the proxy really encoded serves as the raw material for the damaged ones.
  std::vector<uint8_t> put = pair_.channel->requests.back();
  const ULONG put_city = 10;  // IUnknown 3, IDispatch 4, then HotelName's get and put, City's get
  // One request for the stub: method is the vtable slot that goes into iMethod, and code is the
  // exact error the stub must answer.
  struct damaged {
    const char* what;
    ULONG method;
    std::vector<uint8_t> bytes;
    HRESULT code;
  } cases[] = {
      {"no bytes", put_city, {}, RPC_X_BAD_STUB_DATA},
      {"cut short", put_city, std::vector<uint8_t>(put.begin(), put.end() - 2), RPC_X_BAD_STUB_DATA},
      {"a byte more", put_city,
       [&] {
         auto b = put;
         b.push_back(1);
         return b;
       }(),
       RPC_X_BAD_STUB_DATA},
      {"a method past the vtable", 40, put, RPC_S_PROCNUM_OUT_OF_RANGE},
      {"IUnknown's own", 1, put, RPC_S_PROCNUM_OUT_OF_RANGE},
      {"GetTypeInfo, which never travels", 4, {}, RPC_S_PROCNUM_OUT_OF_RANGE},
      {"GetTypeInfoCount with arguments", 3, put, RPC_X_BAD_STUB_DATA},
      {"GetIDsOfNames cut short", 5, std::vector<uint8_t>(put.begin(), put.begin() + 6), RPC_X_BAD_STUB_DATA},
      {"Invoke of a million arguments", 6,
       [] {
         // The count is a little-endian 32-bit number at offset 24, so 0x0F in its third byte
         // means 15 * 65536 = 983040 arguments. A 44-byte request can't hold them, so the stub has
         // to reject the count rather than act on it.
         std::vector<uint8_t> b(44, 0);
         b[24 + 2] = 0x0F;  // the argument count, 0x000F0000
         return b;
       }(),
       RPC_X_BAD_STUB_DATA},
  };
  for (const auto& c : cases) {
    RPCOLEMESSAGE message{};
    message.iMethod = c.method;
    message.cbBuffer = static_cast<ULONG>(c.bytes.size());
    ASSERT_EQ(pair_.channel->GetBuffer(&message, IID_IReservation), S_OK);
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!c.bytes.empty()) std::memcpy(message.Buffer, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(pair_.stub->Invoke(&message, pair_.channel), c.code) << c.what;
    pair_.channel->FreeBuffer(&message);
  }
  text city;
  // Read straight from the object, so the answer doesn't depend on the channel that was just fed
  // damaged messages.
  ASSERT_EQ(object_->get_City(city.out()), S_OK);
  EXPECT_EQ(city.str(), u"Hôtel");
}

TEST_F(MarshalerTest, IDispatchTravelsToo) {
  UINT count = 0;
  ASSERT_EQ(pair_.proxy->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  ITypeInfo* info = nullptr;
  ASSERT_EQ(pair_.proxy->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IReservation);
  info->ReleaseTypeAttr(attr);
  info->Release();
  // One type info is reported, so 0 is the only valid index and 1 is already past the end.
  EXPECT_EQ(pair_.proxy->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);

  std::u16string names_text[] = {u"Country", u"Summary", u"NoSuchMember"};
  // LPOLESTR points to writable text, hence the strings in names_text; names only borrows their
  // buffers.
  LPOLESTR names[] = {names_text[0].data(), names_text[1].data(), names_text[2].data()};
  DISPID ids[3] = {};
  EXPECT_EQ(pair_.proxy->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(pair_.proxy->GetIDsOfNames(IID_NULL, names + 1, 1, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(pair_.proxy->GetIDsOfNames(IID_NULL, names + 2, 1, 0, ids), DISP_E_UNKNOWNNAME);
  // The output is filled in even though the call fails: the unknown name is marked with
  // DISPID_UNKNOWN in its own place.
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);

  text country(u"Österreich\0ignored");
  VARIANT argument;
  argument.vt = VT_BSTR;
  argument.bstrVal = country.get();
  // A property put passes its new value as a named argument with this reserved id, which is why
  // the DISPPARAMS below count one argument and one named argument.
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS put{&argument, &put_id, 1, 1};
  EXCEPINFO exception;
  UINT arg_err = 99;
  ASSERT_EQ(pair_.proxy->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, &exception, &arg_err), S_OK);
  text direct;
  ASSERT_EQ(object_->get_Country(direct.out()), S_OK);

  VARIANT result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(pair_.proxy->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &exception, &arg_err), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal, SysStringLen(result.bstrVal)), direct.str());
  VariantClear(&result);

  // A by-reference argument comes back as the callee left it: a fresh copy in the caller's BSTR.
  BSTR city = SysAllocString(u"Zürich");
  // Kept only to compare addresses. It must not be read after the call, because the string it
  // points to has been replaced by then.
  BSTR before = city;
  VARIANT by_reference;
  by_reference.vt = VT_BYREF | VT_BSTR;
  // The variant points at the caller's variable rather than at the string, which lets the call put
  // a different BSTR into city. The caller then frees whatever city holds at the end.
  by_reference.pbstrVal = &city;
  DISPPARAMS put_city{&by_reference, &put_id, 1, 1};
  ASSERT_EQ(pair_.proxy->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put_city, nullptr, &exception, &arg_err), S_OK);
  EXPECT_NE(city, before) << "the callee's copy replaced the caller's";
  EXPECT_EQ(std::u16string(city, SysStringLen(city)), u"Zürich");
  text on_object;
  ASSERT_EQ(object_->get_City(on_object.out()), S_OK);
  EXPECT_EQ(on_object.str(), u"Zürich");
  SysFreeString(city);
}

// The callee's failures travel back with their details: the HRESULT, the argument in error.
TEST_F(MarshalerTest, AFailingCallsResultComesBack) {
  VARIANT result;
  EXCEPINFO exception;
  UINT arg_err = 99;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(pair_.proxy->Invoke(42, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &exception, &arg_err),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(result.vt, VT_EMPTY);

  // An interface pointer where a text belongs: it travels (marshaled in this apartment, so the
  // stub gets the object itself) and is refused, and nothing keeps a reference to it after.
  auto* object = new wire_test::blank_object;
  VARIANT wrong;
  wrong.vt = VT_UNKNOWN;
  wrong.punkVal = object;
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS put{&wrong, &put_id, 1, 1};
  HRESULT hr = pair_.proxy->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, &exception, &arg_err);
  // AddRef followed by Release reads the count without changing it: with only the test's own
  // reference left it goes from 1 to 2 and back, and Release returns 1.
  object->AddRef();
  EXPECT_EQ(object->Release(), 1u) << "the call left a reference to the object behind";
  EXCEPINFO direct_exception;
  // Different from the 99 above, so that if neither call wrote the argument index, the comparison
  // below would fail instead of passing by accident.
  UINT direct_arg_err = 77;
  EXPECT_EQ(hr,
            object_->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, &direct_exception, &direct_arg_err));
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(arg_err, direct_arg_err);
  object->Release();
}

// The factory is the platform library's built-in class, and it serves registered automation
// interfaces only: anything else is refused with both outputs null.
TEST_F(MarshalerTest, TheFactoryIsABuiltInClassForRegisteredAutomationInterfaces) {
  IClassFactory* class_object = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_PSOAInterface, IID_IClassFactory, reinterpret_cast<void**>(&class_object)), S_OK);
  IPSFactoryBuffer* built_in = nullptr;
  ASSERT_EQ(class_object->CreateInstance(nullptr, IID_IPSFactoryBuffer, reinterpret_cast<void**>(&built_in)), S_OK);
  class_object->Release();

  // The outputs start as non-null dummies, so the null checks show that the factory cleared them
  // on refusal.
  IRpcProxyBuffer* proxy = reinterpret_cast<IRpcProxyBuffer*>(1);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(built_in->CreateProxy(nullptr, IID_IRpcChannelBuffer, &proxy, &object), REGDB_E_IIDNOTREG);
  EXPECT_EQ(proxy, nullptr);
  EXPECT_EQ(object, nullptr);
  IRpcStubBuffer* stub = reinterpret_cast<IRpcStubBuffer*>(1);
  // A real object is passed, so the refusal can only be about the interface.
  EXPECT_EQ(built_in->CreateStub(IID_IRpcChannelBuffer, object_, &stub), REGDB_E_IIDNOTREG);
  EXPECT_EQ(stub, nullptr);
  built_in->Release();
}

}  // namespace
