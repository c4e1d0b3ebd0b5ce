#pragma once
// The automation marshaler, CLSID_PSOAInterface (typelib.h): the proxy/stub factory that
// RegisterTypeLib names for every dual and oleautomation interface. Its proxies and stubs encode
// calls from the interface's registered type information; they carry interface pointers through
// an interface wire that the marshaling layer supplies per channel.
#include <innkeep/internal/interface_wire.h>
#include <innkeep/proxy_stub.h>

namespace innkeep {

// The wire that carries interface pointers in calls over `channel`. Unless a source is set they
// travel as the object references CoMarshalInterface writes for the channel's destination
// (channel_interface_wire.h); a fuzz target, whose bytes must reach no real object, sets a wire
// of its own, and null sets the default back.
using interface_wire_source = rpc::interface_wire& (*)(IRpcChannelBuffer* channel);
PLATFORM_API void set_interface_wire_source(interface_wire_source source);

// The factory (IPSFactoryBuffer); also served as the built-in class CLSID_PSOAInterface.
PLATFORM_API HRESULT create_automation_marshaler(REFIID riid, void** object);

}  // namespace innkeep
