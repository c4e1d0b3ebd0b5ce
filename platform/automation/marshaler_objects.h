#pragma once
// The automation marshaler's proxy and stub for one interface, made by its factory.
#include <innkeep/proxy_stub.h>

#include <memory>

#include <innkeep/internal/interface_plan.h>

namespace innkeep::marshaler {

// The proxy aggregated into `outer` (or standing alone when it is null); `object` gets the
// interface, holding a reference to `outer`.
HRESULT make_proxy(std::shared_ptr<const interface_plan> plan, IUnknown* outer, IRpcProxyBuffer** proxy, void** object);
// The stub, connected to `server` when it is not null.
HRESULT make_stub(std::shared_ptr<const interface_plan> plan, IUnknown* server, IRpcStubBuffer** stub);

}  // namespace innkeep::marshaler
