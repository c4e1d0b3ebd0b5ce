#pragma once
// What the automation marshaler knows of one interface, worked out once from its type information
// when a proxy or stub is made: per method the call plan dispatch uses (slot, parameter types,
// libffi's description) and how each parameter travels: which way, and in which wire form. The
// services' event objects, which pass a call on to subscribers, are made from it too.
#include <innkeep/com_ptr.h>
#include <innkeep/typeinfo.h>

#include <memory>
#include <vector>

#include <innkeep/internal/dispatch_plan.h>

namespace innkeep::marshaler {

// IUnknown's three methods come first in every vtable, and IDispatch's four after them in every
// interface derived from IDispatch.
constexpr size_t kUnknownSlots = 3;
constexpr size_t kDispatchSlots = 7;

enum class wire_kind : uint8_t { scalar, bstr, variant, interface };

struct parameter_plan {
  wire_kind kind = wire_kind::scalar;
  size_t size = 0;          // a scalar's bytes
  GUID iid{};               // an interface's
  bool by_pointer = false;  // the method takes a pointer to the value
  bool in = false;          // carried in the request
  bool out = false;         // carried back in the reply
};

struct method_plan {
  dispatch::call_plan call;
  std::vector<parameter_plan> parameters;  // in declaration order
};

struct interface_plan {
  IID iid{};
  ComPtr<ITypeInfo> type_info;                        // as described, for GetTypeInfo; none for IDispatch
  size_t slots = 0;                                   // the vtable's size
  size_t first_method = kDispatchSlots;               // kUnknownSlots when derived from IUnknown itself
  std::vector<std::unique_ptr<method_plan>> methods;  // by slot; none before first_method

  // Whether the interface has IDispatch's methods, which proxy and stub serve themselves.
  bool dispatch() const { return first_method == kDispatchSlots; }
};

// The plan of IDispatch (its own methods only), or of the registered interface `iid`:
// REGDB_E_IIDNOTREG or the type library's error when it cannot be read, E_NOINTERFACE for one
// that is not dual or oleautomation (or derived from another interface than IDispatch or
// IUnknown), DISP_E_BADVARTYPE for a method with a parameter the marshaler has no wire form for.
HRESULT make_interface_plan(REFIID iid, std::shared_ptr<const interface_plan>& plan);
// The same from the interface's type information `described` (either half of a dual interface).
HRESULT make_interface_plan(ITypeInfo* described, std::shared_ptr<const interface_plan>& plan);

}  // namespace innkeep::marshaler
