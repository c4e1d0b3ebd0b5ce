#pragma once
// The interface an installed event class publishes, as its event objects serve it: the class's
// entry in the catalog, and the plan of each of the interface's methods worked out from the
// class's own type library (the one the catalog recorded when the class was installed).
#include <innkeep/internal/catalog.h>
#include <innkeep/internal/interface_plan.h>

#include <memory>

namespace innkeep::services {

struct EventInterface {
  catalog::EventClass event_class;
  std::shared_ptr<const marshaler::interface_plan> plan;
};

// Throws a Failure: CLASS_E_CLASSNOTAVAILABLE for a class that is not an installed event class,
// the type library's error when the interface cannot be read from it, E_NOTIMPL for an
// interface with an [out] parameter.
EventInterface event_interface(REFCLSID event_class);

}  // namespace innkeep::services
