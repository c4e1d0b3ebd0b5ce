// The automation marshaler carries an oleautomation interface derived from IUnknown itself: its
// methods begin at slot 3, right after IUnknown's, and its proxy and stub have no IDispatch half.
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/com_object.h>
#include <innkeep/typelib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <MarshalerEcho.h>

#include "../rpc/object_table.h"
#include "marshaler_pair.h"

namespace {

wire_test::object_table& objects() {
  static wire_test::object_table table;
  return table;
}
innkeep::rpc::interface_wire& test_wire(IRpcChannelBuffer*) { return objects(); }

std::u16string text_of(BSTR text) { return std::u16string(text, SysStringLen(text)); }

// Echo hands back "echo: " and the text; Reverse turns the text around in place.
class EchoObject final : public innkeep::ComObject<ITestEcho> {
 public:
  HRESULT STDMETHODCALLTYPE Echo(BSTR text, BSTR* back) override {
    ++calls;
    std::u16string answer = u"echo: " + text_of(text);
    *back = SysAllocStringLen(answer.data(), static_cast<UINT>(answer.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reverse(BSTR* text, LONG* length) override {
    ++calls;
    std::u16string turned = text_of(*text);
    std::reverse(turned.begin(), turned.end());
    SysFreeString(*text);
    *text = SysAllocStringLen(turned.data(), static_cast<UINT>(turned.size()));
    *length = static_cast<LONG>(turned.size());
    return S_OK;
  }
  int calls = 0;
};

class MarshalerUnknownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadTypeLib(ECHO_TLB, &library), S_OK);
    ASSERT_EQ(RegisterTypeLib(library, ECHO_TLB, nullptr), S_OK);
    library->Release();
    innkeep::set_interface_wire_source(&test_wire);
    object_ = new EchoObject;
    ASSERT_NO_FATAL_FAILURE(pair_.make(IID_ITestEcho, static_cast<ITestEcho*>(object_)));
  }
  void TearDown() override {
    pair_.take_apart();
    if (object_) object_->Release();
    innkeep::set_interface_wire_source(nullptr);
    CoUninitialize();
  }

  // Sends method `slot` with an empty request straight to the stub.
  HRESULT invoke_stub(ULONG slot) {
    RPCOLEMESSAGE message{};
    message.iMethod = slot;
    HRESULT hr = pair_.stub->Invoke(&message, pair_.channel);
    if (SUCCEEDED(hr)) pair_.channel->FreeBuffer(&message);
    return hr;
  }

  EchoObject* object_ = nullptr;
  marshaler_test::marshaled_pair<ITestEcho> pair_;
};

TEST_F(MarshalerUnknownTest, EachMethodReachesItsOwnSlot) {
  BSTR sent = SysAllocString(u"Grüezi");
  BSTR back = nullptr;
  ASSERT_EQ(pair_.proxy->Echo(sent, &back), S_OK);
  EXPECT_EQ(text_of(back), u"echo: Grüezi");
  EXPECT_EQ(text_of(sent), u"Grüezi") << "an [in] text stays the caller's as it was";
  SysFreeString(back);

  LONG length = 0;
  ASSERT_EQ(pair_.proxy->Reverse(&sent, &length), S_OK);
  EXPECT_EQ(text_of(sent), u"izeürG");
  EXPECT_EQ(length, 6);
  SysFreeString(sent);
  EXPECT_EQ(object_->calls, 2);
  EXPECT_EQ(pair_.channel->calls, 2);
}

TEST_F(MarshalerUnknownTest, NeitherHalfOffersIDispatch) {
  IUnknown* dispatch = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(pair_.proxy->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), E_NOINTERFACE);
  EXPECT_EQ(dispatch, nullptr);
  // Past the interface's last method, where a dual interface would have IDispatch's, nothing is
  // called on the object, which has no IDispatch to call.
  for (ULONG slot : {0u, 1u, 2u, 5u, 6u, 7u}) EXPECT_EQ(invoke_stub(slot), RPC_S_PROCNUM_OUT_OF_RANGE) << slot;
  EXPECT_EQ(object_->calls, 0);
}

}  // namespace
