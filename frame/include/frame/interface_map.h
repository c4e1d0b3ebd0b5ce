#pragma once
// Interface maps: the ordered list of interfaces an object answers, looked up in order.
#include <innkeep/unknown.h>

namespace frame {

struct InterfaceEntry {
  const IID* iid;              // null ends the map
  void* (*get)(void* object);  // the object's pointer for that interface
};

template <class Object, class Interface>
void* interface_of(void* object) {
  return static_cast<Interface*>(static_cast<Object*>(object));
}

// One entry: `iid` is answered with the object's `Interface` base.
template <class Object, class Interface>
constexpr InterfaceEntry entry(const IID& iid) {
  return InterfaceEntry{&iid, &interface_of<Object, Interface>};
}

constexpr InterfaceEntry end_of_interfaces() { return InterfaceEntry{nullptr, nullptr}; }

// Answers `riid` from `map` (AddRef on the interface found), then writes the QueryInterface
// trace line under `class_name` when the module traces, whatever the answer. E_POINTER for a
// null `result`, E_NOINTERFACE (with a null result) for an interface not in the map.
HRESULT query_map(void* object, const InterfaceEntry* map, const char* class_name, REFIID riid, void** result);

}  // namespace frame
