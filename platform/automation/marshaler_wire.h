#pragma once
// The interface wire of one call on one side of a channel: the proxy writes the request and reads
// the reply through it, the stub reads the request and writes the reply. The references a body
// carries are its writer's until the body is handed over, and its reader's from then on, so that
// each is unmarshaled or given back exactly once:
//  - a body never handed over (a later value fails to encode, the channel refuses its buffer,
//    the call did not execute) gives back, when the wire goes, every reference written into it;
//  - a reader takes every reference of a body before it fails: an unmarshaling that fails is
//    answered with a null pointer and its failure waits for end_of_body, so the references after
//    it are still taken (and freed with the rest of what was read).
#include <innkeep/internal/automation_marshaler.h>
#include <innkeep/internal/channel_interface_wire.h>

#include <optional>
#include <vector>

namespace innkeep::marshaler {

class call_wire final : public rpc::interface_wire {
 public:
  // Over the installed source's wire for `channel`, or the channel's own.
  explicit call_wire(IRpcChannelBuffer* channel);
  call_wire(const call_wire&) = delete;
  ~call_wire() override;

  std::vector<uint8_t> marshal(IUnknown* object, REFIID iid) override;
  IUnknown* unmarshal(std::span<const uint8_t> reference, REFIID iid) override;
  void release(std::span<const uint8_t> reference) noexcept override { wire_.release(reference); }

  // The body written, and the references in it, belong to its receiver now.
  void handed_over() { written_.clear(); }
  // Called when the body read has been read whole: throws the first failure an unmarshaling met.
  void end_of_body();

 private:
  rpc::channel_interface_wire channel_wire_;
  rpc::interface_wire& wire_;
  std::vector<std::vector<uint8_t>> written_;
  std::optional<Failure> failed_;
};

}  // namespace innkeep::marshaler
