#pragma once
// Importing: per object identity and importing apartment one proxy manager, the identity its
// proxies share, so that two unmarshalings of one object are one IUnknown. It aggregates one
// interface proxy per interface, each made by the interface's proxy/stub factory and connected
// through a channel to the object's apartment; an interface it has no proxy for yet is asked
// for with the remote unknown's RemQueryInterface. The strong references it holds are given
// back (RemRelease) when its last reference goes.
#include <innkeep/unknown.h>

#include <string>

#include "remote_unknown.h"

// What marshaling asks of a proxy it is given: the reference to its object, for marshaling it on.
INNKEEP_GUID(IID_IProxyManager, 0x5C3E29A1, 0x7D4B, 0x4F60, 0x9E, 0x2A, 0x51, 0x8B, 0x3C, 0x07, 0xD4, 0x6F);

struct IProxyManager : IUnknown {
  // A normal reference to the object's `iid`, holding one strong reference of its own, and the
  // address of the exporter that serves it (empty: this process's own).
  virtual HRESULT STDMETHODCALLTYPE MarshalOnward(REFIID iid, innkeep::com::std_objref* reference,
                                                  std::string* address) = 0;
};
INNKEEP_INTERFACE_ID(IProxyManager, IID_IProxyManager);

namespace innkeep::com {

// Unmarshals a reference to an object of another apartment in the calling apartment: its proxy
// manager takes over the reference's strong references (a table entry's get one of their own)
// and answers `iid`. `address` is the exporter's socket, for an object of another process.
// CO_E_OBJNOTCONNECTED when the object is no longer exported.
HRESULT import_reference(const std_objref& reference, const std::string& address, REFIID reference_iid, REFIID iid,
                         void** object);

// Gives back the strong references of a reference to another process's object that is not
// going to be unmarshaled.
HRESULT release_remote_reference(const std_objref& reference, const std::string& address);

}  // namespace innkeep::com
