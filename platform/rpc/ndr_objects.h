#pragma once
// The interpreted proxy and stub of one interface of a proxy/stub library. Each holds a
// reference to the library's factory, so that the library stays loaded while either lives.
#include "proxy_file_tables.h"

namespace innkeep::rpc {

// The proxy aggregated into `outer`; `object` gets the interface, holding a reference to `outer`.
HRESULT make_ndr_proxy(const proxy_file_entry& entry, IUnknown* outer, IPSFactoryBuffer* factory,
                       IRpcProxyBuffer** proxy, void** object);
// The stub, connected to `server` when it is not null.
HRESULT make_ndr_stub(const proxy_file_entry& entry, IUnknown* server, IPSFactoryBuffer* factory,
                      IRpcStubBuffer** stub);

}  // namespace innkeep::rpc
