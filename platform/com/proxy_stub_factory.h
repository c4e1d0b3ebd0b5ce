#pragma once
#include <optional>
// Which proxy/stub factory serves an interface: the class that HKCR\Interface\{iid}\ProxyStubClsid32
// names, a built-in one or an in-process server answering IPSFactoryBuffer.
#include <innkeep/com_ptr.h>
#include <innkeep/proxy_stub.h>

namespace innkeep::com {

// REGDB_E_IIDNOTREG when the interface names no class, or names one that is no class id.
HRESULT proxy_stub_class(REFIID iid, CLSID& clsid);
// The factory itself; what activating its class fails with when it cannot be had.
// The asynchronous twin the registration names for `iid`, if any.
std::optional<IID> asynchronous_interface(REFIID iid);

HRESULT proxy_stub_factory(REFIID iid, ComPtr<IPSFactoryBuffer>& factory);

}  // namespace innkeep::com
