#pragma once
// The interface wire of a channel: an interface pointer travels as the object reference that
// CoMarshalInterface writes (a normal reference, for the destination context the channel
// reports), and is read back with CoUnmarshalInterface in the receiving apartment.
#include <innkeep/internal/interface_wire.h>
#include <innkeep/proxy_stub.h>

namespace innkeep::rpc {

class PLATFORM_API channel_interface_wire final : public interface_wire {
 public:
  // `channel` (not null) outlives the wire.
  explicit channel_interface_wire(IRpcChannelBuffer* channel) : channel_(channel) {}

  std::vector<uint8_t> marshal(IUnknown* object, REFIID iid) override;
  IUnknown* unmarshal(std::span<const uint8_t> reference, REFIID iid) override;
  void release(std::span<const uint8_t> reference) noexcept override;

 private:
  IRpcChannelBuffer* channel_;
};

}  // namespace innkeep::rpc
