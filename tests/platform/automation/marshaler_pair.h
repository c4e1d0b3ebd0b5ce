#pragma once
// A proxy and a stub of one interface, made by the automation marshaler for an object and joined
// by a loopback channel, so that every call through the proxy runs the encoding both ways. Taken
// apart proxy first; a buffer the channel still holds then fails the test.
#include <innkeep/internal/automation_marshaler.h>

#include <gtest/gtest.h>

#include <utility>

#include "marshaler_loopback.h"

namespace marshaler_test {

template <class T>
struct marshaled_pair {
  marshaled_pair() = default;
  marshaled_pair(const marshaled_pair&) = delete;
  marshaled_pair& operator=(const marshaled_pair&) = delete;
  ~marshaled_pair() { take_apart(); }

  // Call under ASSERT_NO_FATAL_FAILURE: a part that cannot be made fails the test.
  void make(REFIID iid, IUnknown* object) {
    ASSERT_EQ(innkeep::create_automation_marshaler(IID_IPSFactoryBuffer, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->CreateStub(iid, object, &stub), S_OK);
    channel = new loopback_channel(stub);
    ASSERT_EQ(factory->CreateProxy(nullptr, iid, &proxy_buffer, reinterpret_cast<void**>(&proxy)), S_OK);
    ASSERT_EQ(proxy_buffer->Connect(channel), S_OK);
  }

  void take_apart() {
    if (proxy) std::exchange(proxy, nullptr)->Release();
    if (proxy_buffer) {
      proxy_buffer->Disconnect();
      std::exchange(proxy_buffer, nullptr)->Release();
    }
    if (channel) {
      EXPECT_EQ(channel->buffers_held(), 0u) << "a buffer left behind";
      std::exchange(channel, nullptr)->Release();
    }
    if (stub) {
      stub->Disconnect();
      std::exchange(stub, nullptr)->Release();
    }
    if (factory) std::exchange(factory, nullptr)->Release();
  }

  IPSFactoryBuffer* factory = nullptr;
  IRpcStubBuffer* stub = nullptr;
  loopback_channel* channel = nullptr;
  IRpcProxyBuffer* proxy_buffer = nullptr;
  T* proxy = nullptr;
};

}  // namespace marshaler_test
