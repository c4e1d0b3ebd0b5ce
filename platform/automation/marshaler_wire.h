#pragma once
// The interface wire the automation marshaler's proxies and stubs use over a channel.
#include <innkeep/internal/automation_marshaler.h>

namespace innkeep::marshaler {

rpc::interface_wire& interface_wire_for(IRpcChannelBuffer* channel);

}  // namespace innkeep::marshaler
