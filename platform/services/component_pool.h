#pragma once
// The idle objects of pooled components, kept for their next activation, per root. Only objects free of
// any thread are pooled (Both, Neutral or Free), so that one taken may serve any apartment.
#include <innkeep/com_ptr.h>
#include <innkeep/guid.h>

#include <cstdint>
#include <functional>

namespace innkeep::services {

// An idle object of the component, or null when there is none. The first time a component is
// asked for, its pool is filled to `minimum` with objects from `make` first.
ComPtr<IUnknown> take_pooled(const CLSID& clsid, uint32_t minimum, const std::function<ComPtr<IUnknown>()>& make);
// Keeps `object` for the component while fewer than `maximum` are idle; releases it otherwise.
void give_pooled(const CLSID& clsid, ComPtr<IUnknown> object, uint32_t maximum);

}  // namespace innkeep::services
