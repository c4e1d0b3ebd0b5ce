// The automation marshaler carries an oleautomation interface derived from IUnknown itself: its
// methods begin at slot 3, right after IUnknown's, and its proxy and stub have no IDispatch half.
#include <innkeep/apartment.h>
#include <innkeep/bstr.h>
#include <innkeep/com_object.h>
#include <innkeep/internal/automation_marshaler.h>
#include <innkeep/typelib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <MarshalerEcho.h>

#include "../rpc/object_table.h"
#include "marshaler_loopback.h"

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
    ASSERT_EQ(innkeep::create_automation_marshaler(IID_IPSFactoryBuffer, reinterpret_cast<void**>(&factory_)), S_OK);
    object_ = new EchoObject;
    ASSERT_EQ(factory_->CreateStub(IID_ITestEcho, static_cast<ITestEcho*>(object_), &stub_), S_OK);
    channel_ = new marshaler_test::loopback_channel(stub_);
    ASSERT_EQ(factory_->CreateProxy(nullptr, IID_ITestEcho, &proxy_buffer_, reinterpret_cast<void**>(&proxy_)), S_OK);
    ASSERT_EQ(proxy_buffer_->Connect(channel_), S_OK);
  }
  void TearDown() override {
    if (proxy_) proxy_->Release();
    if (proxy_buffer_) {
      proxy_buffer_->Disconnect();
      proxy_buffer_->Release();
    }
    if (channel_) {
      EXPECT_EQ(channel_->buffers_held(), 0u) << "a buffer left behind";
      channel_->Release();
    }
    if (stub_) {
      stub_->Disconnect();
      stub_->Release();
    }
    if (object_) object_->Release();
    if (factory_) factory_->Release();
    innkeep::set_interface_wire_source(nullptr);
    CoUninitialize();
  }

  // Sends method `slot` with an empty request straight to the stub.
  HRESULT invoke_stub(ULONG slot) {
    RPCOLEMESSAGE message{};
    message.iMethod = slot;
    HRESULT hr = stub_->Invoke(&message, channel_);
    if (SUCCEEDED(hr)) channel_->FreeBuffer(&message);
    return hr;
  }

  IPSFactoryBuffer* factory_ = nullptr;
  EchoObject* object_ = nullptr;
  IRpcStubBuffer* stub_ = nullptr;
  marshaler_test::loopback_channel* channel_ = nullptr;
  IRpcProxyBuffer* proxy_buffer_ = nullptr;
  ITestEcho* proxy_ = nullptr;
};

TEST_F(MarshalerUnknownTest, EachMethodReachesItsOwnSlot) {
  BSTR sent = SysAllocString(u"Grüezi");
  BSTR back = nullptr;
  ASSERT_EQ(proxy_->Echo(sent, &back), S_OK);
  EXPECT_EQ(text_of(back), u"echo: Grüezi");
  EXPECT_EQ(text_of(sent), u"Grüezi") << "an [in] text stays the caller's as it was";
  SysFreeString(back);

  LONG length = 0;
  ASSERT_EQ(proxy_->Reverse(&sent, &length), S_OK);
  EXPECT_EQ(text_of(sent), u"izeürG");
  EXPECT_EQ(length, 6);
  SysFreeString(sent);
  EXPECT_EQ(object_->calls, 2);
  EXPECT_EQ(channel_->calls, 2);
}

TEST_F(MarshalerUnknownTest, NeitherHalfOffersIDispatch) {
  IUnknown* dispatch = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(proxy_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), E_NOINTERFACE);
  EXPECT_EQ(dispatch, nullptr);
  // Past the interface's last method, where a dual interface would have IDispatch's, nothing is
  // called on the object, which has no IDispatch to call.
  for (ULONG slot : {0u, 1u, 2u, 5u, 6u, 7u}) EXPECT_EQ(invoke_stub(slot), RPC_S_PROCNUM_OUT_OF_RANGE) << slot;
  EXPECT_EQ(object_->calls, 0);
}

}  // namespace
