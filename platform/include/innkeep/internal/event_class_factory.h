#pragma once
// The class object of an installed event class, which the services' activator hands out in
// place of the class's own: its objects are the event objects that deliver each call to the
// class's subscriptions. They keep no state of a caller's, so they belong in the creator's
// apartment and may be called from any thread.
#include <innkeep/guid.h>
#include <innkeep/hresult.h>

namespace innkeep::services {

// The class object of `event_class` asked for `iid` (IClassFactory, IUnknown). E_POINTER for a
// null `object`; CLASS_E_CLASSNOTAVAILABLE when the class is not installed as an event class;
// the type library's error when its interface cannot be read; E_NOTIMPL when a method of the
// interface has an [out] parameter, since a call that reaches several subscribers has no one
// answer to hand back.
PLATFORM_API HRESULT event_class_object(const CLSID& event_class, const IID& iid, void** object);

}  // namespace innkeep::services
