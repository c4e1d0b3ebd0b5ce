#pragma once
// Where a proxy's calls go: an apartment of this process, or the object exporter of another
// process. Either takes one call (the interface pointer id, the method and the arguments that
// follow the ORPC header) and waits for its reply; the proxy manager, its channels and the
// marshaling calls do not care which.
#include <innkeep/internal/apartment_object.h>
#include <innkeep/unknown.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orpc_header.h"

namespace innkeep::com {

// A reply's body, where its results begin in it, and its ORPC header's extensions.
struct OrpcReply {
  std::vector<uint8_t> body;
  size_t results = 0;
  std::vector<orpc_extension> extensions;
  // For a call that failed: nothing on the object's side read the request (it was never served,
  // or refused before a stub had it), so what the request holds is still the caller's.
  bool did_not_execute = false;
};

class SentCall;

class CallTarget {
 public:
  virtual ~CallTarget() = default;
  // A fault's status, or why the call could not be delivered, is the result; `reply` says then
  // whether the request went unread, and so it does when the call throws.
  virtual HRESULT call(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments, OrpcReply& reply) = 0;
  // Sends a call and returns at once: `sent` is ended with its reply or its failure by the thread
  // that learns it (for another process, the calling thread, wherever it next waits or pumps).
  // Throws only for a request it cannot encode, which then never went.
  virtual void send(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments,
                    std::shared_ptr<SentCall> sent) = 0;
  // Sends a call whose reply nobody waits for, from a thread that may be in no apartment (and
  // so cannot wait for one): a proxy's last release on such a thread.
  virtual void post(const GUID& ipid, uint16_t method, std::span<const uint8_t> arguments) = 0;
  // Whether calls to `ipid` can still arrive (IRpcChannelBuffer::IsConnected).
  virtual bool connected(const GUID& ipid) = 0;
  // MSHCTX_INPROC or MSHCTX_LOCAL: how far interface pointers in its calls travel.
  virtual DWORD context() const = 0;
  // The exporter's socket: a reference to one of its objects that leaves this process names it.
  // Empty for this process's own exporter, whose address marshaling finds itself.
  virtual std::string address() const = 0;
};

// The calls of an apartment of this process.
std::shared_ptr<CallTarget> apartment_target(std::weak_ptr<Apartment> apartment);

}  // namespace innkeep::com
