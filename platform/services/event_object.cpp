/*
 * Serves event objects through a vtable put together at run time. EventObjects::make fills the
 * leading slots with fixed functions and each further slot with a libffi closure bound to its
 * method's plan. A call through such a slot lands in method_entry, which finds the object from the
 * first argument and passes the rest to deliver. Each object shares ownership of its EventObjects,
 * so table, closures and plan last as long as an object that uses them.
 */
#include "event_object.h"

#include <innkeep/entry_guard.h>
#include <innkeep/failure.h>
#include <innkeep/standard_dispatch.h>

#include <atomic>
#include <new>
#include <string>

#include "event_delivery.h"

namespace innkeep::services {
namespace {

using marshaler::kDispatchSlots;

// What a caller holds: the class's vtable first, as every interface pointer points to one.
class EventObject {
 public:
  // Members are initialised in the order they are declared, so the vtable's address is read before
  // `objects` is moved away; declaring objects_ first would read it through a null pointer.
  explicit EventObject(std::shared_ptr<const EventObjects> objects)
      : vtable_(objects->vtable()), objects_(std::move(objects)) {}

  HRESULT query(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const EventInterface& served = objects_->event_interface();
    // One pointer can answer all three interfaces because the table begins with the slots of the
    // base interfaces. IDispatch is refused where the event interface does not derive from it: the
    // slots after IUnknown's then hold event methods.
    if (riid != IID_IUnknown && riid != served.event_class.iid && (riid != IID_IDispatch || !served.plan->dispatch()))
      return E_NOINTERFACE;
    *out = this;
    add_ref();
    return S_OK;
  }
  ULONG add_ref() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG release() {
    ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  const EventInterface& event_interface() const { return objects_->event_interface(); }
  ITypeInfo* type_info() const { return objects_->event_interface().plan->type_info.Get(); }

 private:
  // A virtual function in this class would put another table pointer ahead of this one, and
  // callers would call through the wrong table.
  const void* const* vtable_;
  std::shared_ptr<const EventObjects> objects_;
  std::atomic<ULONG> references_{1};
};

HRESULT STDMETHODCALLTYPE object_query(EventObject* self, REFIID riid, void** out) { return self->query(riid, out); }
ULONG STDMETHODCALLTYPE object_add_ref(EventObject* self) { return self->add_ref(); }
ULONG STDMETHODCALLTYPE object_release(EventObject* self) { return self->release(); }

HRESULT STDMETHODCALLTYPE object_type_info_count(EventObject*, UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE object_type_info(EventObject* self, UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  *info = self->type_info();
  (*info)->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE object_names(EventObject* self, REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return DispGetIDsOfNames(self->type_info(), names, count, ids);
}

// Dispatch calls the member through the vtable, so it is delivered as a direct call is.
HRESULT STDMETHODCALLTYPE object_invoke(EventObject* self, DISPID member, REFIID riid, LCID, WORD flags,
                                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* arg_err) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return DispInvoke(self, self->type_info(), member, flags, params, result, exception, arg_err);
}

// A method of the event interface: `arguments` are the interface pointer's and then each
// parameter's, `method` its plan.
void method_entry(ffi_cif*, void* result, void** arguments, void* method) {
  // libffi passes the address of each argument, so arguments[0] points to the interface pointer
  // and needs one more dereference. The result is stored as ffi_sarg because libffi wants integer
  // results narrower than a register widened to its full size.
  EventObject* self = *static_cast<EventObject**>(arguments[0]);
  *static_cast<ffi_sarg*>(result) = guarded([&] {
    return deliver(self->event_interface().event_class, *static_cast<const marshaler::method_plan*>(method),
                   arguments + 1);
  });
}

}  // namespace

std::shared_ptr<EventObjects> EventObjects::make(EventInterface event_interface) {
  // The owner exists before build runs, so when build throws, the destructor frees the closures
  // made so far.
  std::shared_ptr<EventObjects> made(new EventObjects(std::move(event_interface)));
  made->build();
  return made;
}

EventObjects::~EventObjects() {
  for (ffi_closure* closure : closures_) ffi_closure_free(closure);
}

void EventObjects::build() {
  const marshaler::interface_plan& plan = *interface_.plan;
  // The table gets its full size at once: objects keep the address of its first element, so it
  // must not be resized after build.
  vtable_.assign(plan.slots, nullptr);
  // In vtable order, IUnknown's three and then IDispatch's four. A first_method of 3 copies only
  // the first three, and the event methods follow from slot 3.
  const void* fixed[kDispatchSlots] = {
      reinterpret_cast<const void*>(&object_query),     reinterpret_cast<const void*>(&object_add_ref),
      reinterpret_cast<const void*>(&object_release),   reinterpret_cast<const void*>(&object_type_info_count),
      reinterpret_cast<const void*>(&object_type_info), reinterpret_cast<const void*>(&object_names),
      reinterpret_cast<const void*>(&object_invoke),
  };
  // IDispatch's methods only where the interface derives from it.
  for (size_t slot = 0; slot < plan.first_method; ++slot) vtable_[slot] = const_cast<void*>(fixed[slot]);
  for (size_t slot = plan.first_method; slot < plan.slots; ++slot) {
    const marshaler::method_plan& method = *plan.methods[slot];
    void* code = nullptr;
    auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    if (!closure) throw std::bad_alloc();
    // Recorded before it is prepared, so that a failure below still leaves it to the destructor.
    closures_.push_back(closure);
    // The closure keeps the addresses of the call description and the method plan, not copies;
    // interface_ holds the plan that owns both.
    if (ffi_prep_closure_loc(closure, &method.call.cif, &method_entry, const_cast<marshaler::method_plan*>(&method),
                             code) != FFI_OK)
      throw Failure(E_UNEXPECTED, "cannot make the event object's method at slot " + std::to_string(slot));
    // Callers must jump to the executable address, which can differ from the address the closure
    // is written and freed through.
    vtable_[slot] = code;
  }
}

HRESULT EventObjects::create(REFIID iid, void** object) const {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The object starts with one reference; query adds the caller's and release drops the first, so
  // a refused `iid` deletes the object here.
  auto* made = new EventObject(shared_from_this());
  HRESULT hr = made->query(iid, object);
  made->release();
  return hr;
}

}  // namespace innkeep::services
