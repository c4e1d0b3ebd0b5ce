/*
 * Carries the interface references of one call over a wire picked at construction: that of the
 * installed source if there is one, else the channel's own. References marshaled are remembered
 * until handover, and the first unmarshaling failure is kept for the end of the body.
 */
#include "marshaler_wire.h"

#include <atomic>

namespace innkeep {
namespace {

std::atomic<interface_wire_source> source{nullptr};

}  // namespace

void set_interface_wire_source(interface_wire_source installed) { source = installed; }

namespace marshaler {

namespace {

rpc::interface_wire& wire_over(IRpcChannelBuffer* channel, rpc::interface_wire& own) {
  // Loaded once, so that the pointer tested is the pointer called even if another thread installs
  // a source in between.
  interface_wire_source installed = source.load();
  return installed ? installed(channel) : own;
}

}  // namespace

call_wire::call_wire(IRpcChannelBuffer* channel) : channel_wire_(channel), wire_(wire_over(channel, channel_wire_)) {}

call_wire::~call_wire() {
  for (const auto& reference : written_) wire_.release(reference);
}

std::vector<uint8_t> call_wire::marshal(IUnknown* object, REFIID iid) {
  written_.reserve(written_.size() + 1);  // so that a reference made is always remembered
  written_.push_back(wire_.marshal(object, iid));
  return written_.back();
}

IUnknown* call_wire::unmarshal(std::span<const uint8_t> reference, REFIID iid) {
  try {
    return wire_.unmarshal(reference, iid);
  } catch (const Failure& failure) {
    if (!failed_) failed_ = failure;
    return nullptr;
  }
}

void call_wire::end_of_body() {
  if (failed_) throw *failed_;
}

}  // namespace marshaler
}  // namespace innkeep
