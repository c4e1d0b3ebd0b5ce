#pragma once
// One call on an event object delivered to the event class's enabled subscriptions, in their
// order: each subscriber is created for the delivery, called with the caller's arguments as they
// are, and released. A subscriber that cannot be created or whose call fails counts as failed;
// the others are still called.
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/interface_plan.h>

#include <cstddef>

namespace innkeep::services {

// What a publisher learns of a delivery to `subscribers` of which `failed` failed:
// EVENT_S_NOSUBSCRIBERS when there were none, S_OK when none failed,
// EVENT_E_ALL_SUBSCRIBERS_FAILED when all did, and EVENT_S_SOME_SUBSCRIBERS_FAILED otherwise.
HRESULT event_result(size_t subscribers, size_t failed);

// `arguments` point to the call's parameter values, as libffi hands a closure them after the
// interface pointer. The subscriptions are read from the catalog again once any process has
// changed it since they were last read, so a change takes effect with the next call; a catalog
// that cannot be read throws its Failure.
HRESULT deliver(const catalog::EventClass& event_class, const marshaler::method_plan& method, void* const* arguments);

}  // namespace innkeep::services
