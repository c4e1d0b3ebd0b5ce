#include "marshaler_wire.h"

#include <atomic>

namespace innkeep {
namespace {

// Refuses every interface pointer that is not null: nothing can carry it yet.
class no_interface_wire final : public rpc::interface_wire {
 public:
  std::vector<uint8_t> marshal(IUnknown*, REFIID) override { throw refusal(); }
  IUnknown* unmarshal(std::span<const uint8_t>, REFIID) override { throw refusal(); }

 private:
  static Failure refusal() {
    return Failure(CO_E_NOTINITIALIZED,
                   "automation marshaler: no interface wire is installed to carry an interface pointer");
  }
};

rpc::interface_wire& no_wire(IRpcChannelBuffer*) {
  static no_interface_wire wire;
  return wire;
}

std::atomic<interface_wire_source> source{&no_wire};

}  // namespace

void set_interface_wire_source(interface_wire_source installed) { source = installed ? installed : &no_wire; }

rpc::interface_wire& marshaler::interface_wire_for(IRpcChannelBuffer* channel) { return source.load()(channel); }

}  // namespace innkeep
