#pragma once
// The process's exported objects. Per object identity and apartment, a stub manager holds the
// object, its object id, and per interface an interface pointer id and the stub that the
// interface's proxy/stub factory made. It counts the strong references proxies and marshaled
// references hold and the table entries marshaled for it; when none keeps it, it lets the object
// go. Calls for it are served here, in its apartment: a stub's interface, or the remote-unknown
// interface through which proxy managers ask for interfaces and count their references.
//
// References are counted per object, not per interface: an interface's stub lasts as long as its
// object is exported.
#include <innkeep/internal/apartment_call.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/unknown.h>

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

// This process's exporter id, and the interface pointer id of its remote-unknown interface.
uint64_t exporter_id();
PLATFORM_API const GUID& remote_unknown_ipid();

// Exports `object`'s interface `iid` from the calling apartment: a normal reference holds one
// strong reference, a table entry none. E_NOINTERFACE when the object lacks the interface;
// what the interface's factory fails with when no stub can be made.
HRESULT export_interface(IUnknown* object, REFIID iid, MarshalKind kind, std_objref& reference);

// The apartment that serves an exported object; null when it is not (or no longer) exported.
std::shared_ptr<Apartment> apartment_serving(uint64_t object_id);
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
// fault packet, never an exception.
PLATFORM_API CallReply serve_call(const CallRequest& request);

}  // namespace innkeep::com
