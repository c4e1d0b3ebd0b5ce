// ISupportErrorInfo's proxy and stub, written by hand: a client in another process asks the
// object whether it leaves error objects for the interface that failed before it asks
// GetErrorInfo, and ISupportErrorInfo is no automation interface the automation marshaler could
// serve. The question carries no error object of its own, so the caller's stays as the failed
// call left it.
#include <innkeep/builtin_classes.h>
#include <innkeep/error_info.h>

#include "hand_written_marshaler.h"
#include "support_error_info_calls.h"

namespace innkeep::com {
namespace {

class SupportErrorInfoProxy final : public DelegatingProxy<ISupportErrorInfo> {
 public:
  using DelegatingProxy::DelegatingProxy;

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return guarded([&]() -> HRESULT {
      byte_writer arguments;
      encode_interface_supports_error_info(arguments, riid);
      return send(kInterfaceSupportsErrorInfo, arguments, &decode_interface_supports_error_info_reply);
    });
  }
};

class SupportErrorInfoStub final : public StubOf<ISupportErrorInfo> {
  HRESULT serve(uint16_t method, std::span<const uint8_t> body, IRpcChannelBuffer&, byte_writer& out) override {
    if (method != kInterfaceSupportsErrorInfo) return RPC_E_INVALIDMETHOD;
    encode_interface_supports_error_info_reply(out, object_->InterfaceSupportsErrorInfo(
                                                        decode_interface_supports_error_info(body)));
    return S_OK;
  }
};

using Factory = OneInterfaceFactory<ISupportErrorInfo, SupportErrorInfoProxy, SupportErrorInfoStub>;

const bool installed = add_builtin_class({&CLSID_PSSupportErrorInfo, "PSSupportErrorInfo", "Both",
                                          &create_marshaler_factory<Factory>, &IID_ISupportErrorInfo});

}  // namespace
}  // namespace innkeep::com
