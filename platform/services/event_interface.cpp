/*
 * Turns the identity of an event class into what its event objects need: the catalog's entry and a
 * call plan for the methods of the interface it publishes. The catalog says which type library to
 * load and which interface to look for, the library describes that interface, and the plan is made
 * from the description. Failures are thrown, so a caller that gets a value back has a finished
 * plan.
 */
#include "event_interface.h"

#include <innkeep/failure.h>
#include <innkeep/typelib.h>

#include "type_info_reading.h"

namespace innkeep::services {
namespace {

// The event interface among those the class implements, which may come from a library the
// class's own imports.
ComPtr<ITypeInfo> published_interface(const catalog::Component& component, REFIID iid) {
  const std::string shown = component.name + " " + guid_to_string(component.clsid);
  ComPtr<ITypeLib> library;
  catalog::check_read(LoadRegTypeLib(component.type_library, component.library_major, component.library_minor, 0,
                                     &library),
                      "load the type library of the event class " + shown);
  ComPtr<ITypeInfo> info;
  catalog::check_read(library->GetTypeInfoOfGuid(component.clsid, &info),
                      "find the event class " + shown + " in its type library");
  // The interface is matched by the identity the catalog recorded, so neither its position in the
  // class nor its flags matter here.
  for (UINT i = 0; i < catalog::TypeAttributes(info.Get())->cImplTypes; ++i) {
    ComPtr<ITypeInfo> implemented = catalog::implemented_interface(info.Get(), i);
    if (catalog::TypeAttributes(implemented.Get())->guid == iid) return implemented;
  }
  throw Failure(TYPE_E_ELEMENTNOTFOUND,
                "the event class " + shown + " does not implement its event interface " + guid_to_string(iid));
}

}  // namespace

EventInterface event_interface(REFCLSID event_class) {
  std::optional<catalog::EventClass> installed = catalog::find_event_class(event_class);
  std::optional<catalog::Component> component = catalog::find_component(event_class);
  if (!installed || !component)
    throw Failure(CLASS_E_CLASSNOTAVAILABLE,
                  "the class " + guid_to_string(event_class) + " is no installed event class");
  EventInterface made{*installed, nullptr};
  ComPtr<ITypeInfo> info = published_interface(*component, installed->iid);
  catalog::check_read(marshaler::make_interface_plan(info.Get(), made.plan),
                      "read the event interface " + installed->interface_name);
  // Each subscriber gets the caller's own arguments. With two of them the second would overwrite
  // what the first wrote through an [out] pointer, and with none nobody would fill it.
  for (const auto& method : made.plan->methods) {
    if (!method) continue;  // IUnknown's and IDispatch's
    for (const marshaler::parameter_plan& parameter : method->parameters)
      if (parameter.out)
        throw Failure(E_NOTIMPL, "the event interface " + installed->interface_name +
                                     " has a method with an [out] parameter, which no event can answer");
  }
  return made;
}

}  // namespace innkeep::services
