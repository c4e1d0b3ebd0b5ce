#pragma once
// The class objects this process registered (CoRegisterClassObject), which it offers to other
// processes through their rendezvous and serves to its own activations directly.
#include <innkeep/class_factory.h>

namespace innkeep::com {

// The registered class object of `clsid`, as interface `iid` of the calling apartment (a proxy
// when another apartment registered it). S_FALSE, and nothing, when this process registered no
// such class or keeps it suspended.
HRESULT registered_class_object(REFCLSID clsid, REFIID iid, void** object);

}  // namespace innkeep::com
