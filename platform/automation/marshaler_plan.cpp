/*
 * Works out from a type description how each vtable slot of an interface is marshaled.
 * make_interface_plan finds the registered description of an IID, steps to its vtable side, sees
 * where its own methods begin and fills one method_plan for each slot from there. A method_plan
 * takes the call plan that dispatch makes and adds a direction and a wire kind for each parameter.
 * A plan is handed out only when all those slots are filled, so one unsupported parameter turns
 * down the whole interface.
 */
#include <innkeep/internal/interface_plan.h>

#include <innkeep/internal/variant_wire.h>
#include <innkeep/typelib.h>

#include "dispatch_members.h"

namespace innkeep::marshaler {
namespace {

HRESULT plan_parameter(const dispatch::call_plan::parameter& from, USHORT flags, parameter_plan& out) {
  using form = dispatch::parameter_type::form;
  const dispatch::parameter_type& type = from.type;
  out.by_pointer = type.how == form::pointer;
  // A parameter with no flags counts as [in]: 0 gives in, 2 (out) gives out, 3 gives both, and 10
  // (out, retval) gives out.
  out.out = (flags & PARAMFLAG_FOUT) != 0;
  out.in = !out.out || (flags & PARAMFLAG_FIN) != 0;
  // The call code writes an [out] value through the caller's pointer, so one passed by value has
  // nowhere to go.
  if (out.out && !out.by_pointer) return DISP_E_BADVARTYPE;
  if (type.is_interface) {
    out.kind = wire_kind::interface;
    out.iid = type.iid;
  } else if (type.vt == VT_VARIANT) {
    out.kind = wire_kind::variant;
  } else if (type.vt == VT_BSTR) {
    out.kind = wire_kind::bstr;
  } else {
    out.kind = wire_kind::scalar;
    // VT_HRESULT is sized as VT_ERROR. A size of 0 means the type has no scalar form, and the
    // parameter is refused.
    out.size = variant_scalar_size(type.vt == VT_HRESULT ? VARTYPE(VT_ERROR) : type.vt);
    if (out.size == 0) return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

HRESULT plan_method(ITypeInfo* info, const FUNCDESC& desc, method_plan& out) {
  if (HRESULT hr = dispatch::make_call_plan(info, desc, out.call); FAILED(hr)) return hr;
  // A reply ends in an HRESULT and has no field for another kind of return value.
  if (out.call.return_vt != VT_HRESULT || FAILED(out.call.deferred)) return DISP_E_BADVARTYPE;
  out.parameters.resize(out.call.parameters.size());
  for (size_t i = 0; i < out.parameters.size(); ++i) {
    USHORT flags = desc.lprgelemdescParam[i].paramdesc.wParamFlags;
    if (HRESULT hr = plan_parameter(out.call.parameters[i], flags, out.parameters[i]); FAILED(hr)) return hr;
  }
  return S_OK;
}

// The interface half of a dual interface, or the interface itself.
HRESULT interface_side(ITypeInfo* registered, ComPtr<ITypeInfo>& out) {
  dispatch::type_attributes attr;
  if (HRESULT hr = attr.load(registered); FAILED(hr)) return hr;
  if (attr->typekind == TKIND_INTERFACE) {
    if (!(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION))) return E_NOINTERFACE;
    out = ComPtr<ITypeInfo>(registered);
    return S_OK;
  }
  if (attr->typekind != TKIND_DISPATCH || !(attr->wTypeFlags & TYPEFLAG_FDUAL)) return E_NOINTERFACE;
  HREFTYPE ref = 0;
  // Index -1 asks a dual dispinterface for its interface half, whose functions are the vtable's.
  if (HRESULT hr = registered->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref); FAILED(hr)) return hr;
  return registered->GetRefTypeInfo(ref, &out);
}

// Where the interface's own methods begin: after IDispatch's or after IUnknown's, the two bases
// whose methods the marshaler knows without a plan.
HRESULT first_own_slot(ITypeInfo* info, size_t& slot) {
  // Implemented type 0 of an interface is its base. Any third base is refused, since its methods
  // would lie in slots that no plan describes.
  HREFTYPE ref = 0;
  if (HRESULT hr = info->GetRefTypeOfImplType(0, &ref); FAILED(hr)) return hr;
  ComPtr<ITypeInfo> base;
  if (HRESULT hr = info->GetRefTypeInfo(ref, &base); FAILED(hr)) return hr;
  dispatch::type_attributes attr;
  if (HRESULT hr = attr.load(base.Get()); FAILED(hr)) return hr;
  if (attr->guid == IID_IDispatch)
    slot = kDispatchSlots;
  else if (attr->guid == IID_IUnknown)
    slot = kUnknownSlots;
  else
    return E_NOINTERFACE;
  return S_OK;
}

}  // namespace

HRESULT make_interface_plan(REFIID iid, std::shared_ptr<const interface_plan>& plan) {
  if (iid == IID_IDispatch) {
    // Its four methods travel as every dual interface's do. An object's type information would
    // have to travel as an interface pointer, which this marshaler does not carry.
    auto made = std::make_shared<interface_plan>();
    made->iid = iid;
    made->slots = kDispatchSlots;
    // The entries stay null, as there is no method_plan for IDispatch's own slots.
    made->methods.resize(kDispatchSlots);
    plan = std::move(made);
    return S_OK;
  }
  ComPtr<ITypeInfo> registered;
  if (HRESULT hr = registered_interface_type_info(iid, &registered); FAILED(hr)) return hr;
  return make_interface_plan(registered.Get(), plan);
}

HRESULT make_interface_plan(ITypeInfo* described, std::shared_ptr<const interface_plan>& plan) {
  auto made = std::make_shared<interface_plan>();
  made->type_info = ComPtr<ITypeInfo>(described);
  ComPtr<ITypeInfo> info;
  if (HRESULT hr = interface_side(described, info); FAILED(hr)) return hr;
  dispatch::type_attributes attr;
  if (HRESULT hr = attr.load(info.Get()); FAILED(hr)) return hr;
  made->iid = attr->guid;
  if (HRESULT hr = first_own_slot(info.Get(), made->first_method); FAILED(hr)) return hr;
  // With 8-byte pointers a table of 72 bytes has 9 slots; a dual interface's own methods then take
  // slots 7 and 8, after IDispatch's seven.
  made->slots = static_cast<size_t>(attr->cbSizeVft) / sizeof(void*);
  if (made->slots < made->first_method) return E_NOINTERFACE;
  made->methods.resize(made->slots);
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    dispatch::function_description desc;
    if (HRESULT hr = desc.load(info.Get(), i); FAILED(hr)) return hr;
    auto method = std::make_unique<method_plan>();
    if (HRESULT hr = plan_method(info.Get(), *desc, *method); FAILED(hr)) return hr;
    size_t slot = method->call.slot;
    // Refuses a slot among the base's, past the table or already filled. The range is tested
    // first, so methods[slot] is read only within bounds.
    if (slot < made->first_method || slot >= made->slots || made->methods[slot]) return TYPE_E_INVDATAREAD;
    made->methods[slot] = std::move(method);
  }
  for (size_t slot = made->first_method; slot < made->slots; ++slot)
    if (!made->methods[slot]) return TYPE_E_INVDATAREAD;  // a gap no call could be made through
  plan = std::move(made);
  return S_OK;
}

}  // namespace innkeep::marshaler
