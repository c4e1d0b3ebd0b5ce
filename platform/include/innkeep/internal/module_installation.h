#pragma once
// What installing classes of a registered in-process server adds to the catalog, read from the
// module's own type library: each class with the transaction setting its custom attributes
// carry, the queueable interfaces among those it implements, and for an event class the
// interface it publishes. Nothing here writes the catalog; catalog::install does.
#include <innkeep/internal/catalog.h>

#include <string>
#include <vector>

namespace innkeep::catalog {

// The type-library attributes that the installation reads (a class's transaction setting, an
// interface's being queueable); their value does not matter, only their presence.
INNKEEP_GUID(kTransactionRequired, 0x17093CC5, 0x9BD2, 0x11CF, 0xAA, 0x4F, 0x30, 0x4B, 0xF8, 0x9C, 0x00, 0x01);
INNKEEP_GUID(kTransactionNotSupported, 0x17093CC6, 0x9BD2, 0x11CF, 0xAA, 0x4F, 0x30, 0x4B, 0xF8, 0x9C, 0x00, 0x01);
INNKEEP_GUID(kTransactionRequiresNew, 0x17093CC7, 0x9BD2, 0x11CF, 0xAA, 0x4F, 0x30, 0x4B, 0xF8, 0x9C, 0x00, 0x01);
INNKEEP_GUID(kTransactionSupported, 0x17093CC8, 0x9BD2, 0x11CF, 0xAA, 0x4F, 0x30, 0x4B, 0xF8, 0x9C, 0x00, 0x01);
INNKEEP_GUID(kQueueable, 0xE5FC3761, 0x0BBA, 0x11D2, 0xB8, 0xFE, 0x00, 0xC0, 0x4F, 0xC3, 0x40, 0xEE);

// The classes of `module` named in `classes` ({CLSID} or the class's name in the library,
// without regard to case), or every class of its library when `classes` is empty, as components
// of `application`. Refuses (a Failure naming what was wrong) a module without a type library,
// a library that is not registered, a class the library does not describe or that is not
// registered as an in-process server of this module, and a class with two transaction settings.
PLATFORM_API Installation module_installation(const std::string& module, const std::string& application,
                                              const std::vector<std::string>& classes);

// One class of `module` (named, or the library's only class when `name` is empty) as an event
// class: a component like the above whose default interface is the one it publishes.
PLATFORM_API Installation event_class_installation(const std::string& module, const std::string& application,
                                                   const std::string& name);

}  // namespace innkeep::catalog
