#pragma once
// The process's exported objects. Per object identity and apartment, a stub manager holds the
// object, its object id, and per interface an interface pointer id and the stub that the
// interface's proxy/stub factory made. It counts the strong references proxies and marshaled
// references hold and the table entries marshaled for it; when none keeps it, it lets the object
// go. Calls for it are served here, in its apartment: a stub's interface, or the remote-unknown
// interface through which proxy managers ask for interfaces and count their references.
//
// References are counted per object, not per interface: an interface's stub lasts as long as its
// object is exported. Those that another process holds are counted per session as well (the
// association group of its connections), so that they all go when that process goes. A
// reference on its way to another process holds its own, in no session; the importer moves them
// into its session with the private references of RemAddRef (and gives back those of a
// reference it never unmarshals with the private references of RemRelease). A private reference
// that finds none left to move is added afresh: it held one that its sender's session still
// counts, given back when that session ends.
#include <innkeep/internal/apartment_call.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/unknown.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "remote_unknown.h"

namespace innkeep::com {

enum class MarshalKind { normal, table_strong, table_weak };

// The platform's own flags of a standard reference, in the half of the flags the public ones
// leave free: what a table entry's reference is (it holds no strong reference of its own).
namespace reference_flag {
constexpr uint32_t table_strong = 0x00010000;
constexpr uint32_t table_weak = 0x00020000;
}  // namespace reference_flag

// This process's exporter id.
uint64_t exporter_id();
// The interface pointer id of the remote unknown of the apartment (of any exporter) that
// exports `ipid`: each apartment answers for its own objects, so a peer's calls for one
// apartment's objects all go one way.
PLATFORM_API GUID remote_unknown_ipid(const GUID& ipid);

// A session of another process's calls; 0 is this process's own.
using Session = uint32_t;

// Exports `object`'s interface `iid` from the calling apartment: a normal reference holds one
// strong reference, a table entry none. E_NOINTERFACE when the object lacks the interface;
// what the interface's factory fails with when no stub can be made.
HRESULT export_interface(IUnknown* object, REFIID iid, MarshalKind kind, std_objref& reference);

// The apartment that serves an exported object; null when it is not (or no longer) exported.
std::shared_ptr<Apartment> apartment_serving(uint64_t object_id);
// The apartment that serves `ipid`, a remote unknown's included.
std::shared_ptr<Apartment> apartment_serving_ipid(const GUID& ipid);
bool interface_exported(const GUID& ipid);

// In the object's apartment: the object itself, for an unmarshaling there. CO_E_OBJNOTCONNECTED
// when it is no longer exported.
HRESULT exported_object(uint64_t object_id, REFIID iid, void** object);

// In the object's apartment: gives back what a reference holds (its strong references, or its
// table entry); the object goes when nothing keeps it.
void give_back(const std_objref& reference);

// In the calling apartment: the object's stubs are disconnected and the object let go. False
// when it was not exported from there.
bool disconnect_object(IUnknown* object);

// Serves a request packet in the apartment it was delivered to; the reply is a response or a
// fault packet, never an exception. A session's call counts the references it takes and gives
// back in that session.
PLATFORM_API CallReply serve_call(const CallRequest& request);
CallReply serve_session_call(const CallRequest& request, Session session);

// Whether a request that its apartment failed to answer was served is decided once, by the first
// of the apartment beginning to serve it and its caller seeing the call fail: a call given up for
// lost is then never served late, so what its request holds is given back exactly once.
class ServingClaim {
 public:
  // Serves a request of `session` as serve_session_call does, unless its call was given up.
  CallServer server(Session session) const;
  // For a call that failed: true when nothing served its request, which nothing will now.
  bool give_up() const { return !claimed_->exchange(true); }

 private:
  std::shared_ptr<std::atomic<bool>> claimed_ = std::make_shared<std::atomic<bool>>(false);
};

// The process of `session` has gone: every reference it held is given back, each object's in
// its own apartment, and objects nothing else keeps go.
void end_session(Session session);

}  // namespace innkeep::com
