#pragma once
// The class table of a component file: one entry per housed class, ended by an entry whose class
// identifier is null. The field order is the housing's contract.
#include <innkeep/unknown.h>

namespace frame {

// Makes one object, aggregated inside `outer` when it is not null.
using InstanceCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** object);

struct ClassEntry {
  const CLSID* clsid;
  // Runs the class's registry script in register (true) or unregister (false) mode.
  HRESULT (*update_registry)(bool registering);
  // Makes the class factory; `creator` is the entry's instance creator.
  HRESULT (*create_factory)(InstanceCreator creator, REFIID riid, void** object);
  InstanceCreator create_instance;
  IUnknown* factory;                   // cached factory of an in-process server (the module's own reference)
  DWORD registration;                  // class-object registration cookie of a program
  const char* (*description)();        // none for every class of this system
  const void* (*categories)();         // none: no component categories are registered
  void (*object_main)(bool starting);  // called when the file starts (true) and ends (false)
};

// The end entry of every table.
constexpr ClassEntry end_of_classes() {
  return ClassEntry{nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr};
}

// A per-class start and end hook that does nothing, as every class of this system has.
inline void no_object_main(bool) {}

}  // namespace frame
