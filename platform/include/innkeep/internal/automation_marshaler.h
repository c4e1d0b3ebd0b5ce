#pragma once
// The automation marshaler, CLSID_PSOAInterface (typelib.h): the proxy/stub factory that
// RegisterTypeLib names for every dual and oleautomation interface. Its proxies and stubs encode
// calls from the interface's registered type information; they carry interface pointers through
// an interface wire that the marshaling layer supplies per channel.
#include <innkeep/internal/interface_wire.h>
#include <innkeep/proxy_stub.h>

namespace innkeep {

// The wire that carries interface pointers in calls over `channel` (object references for its
// destination). Until a source is set, a call that carries an interface pointer that is not
// null fails with CO_E_NOTINITIALIZED and changes nothing.
using interface_wire_source = rpc::interface_wire& (*)(IRpcChannelBuffer* channel);
PLATFORM_API void set_interface_wire_source(interface_wire_source source);

// The factory (IPSFactoryBuffer); also served as the built-in class CLSID_PSOAInterface.
PLATFORM_API HRESULT create_automation_marshaler(REFIID riid, void** object);

}  // namespace innkeep
