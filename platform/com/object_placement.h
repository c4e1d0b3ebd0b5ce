#pragma once
// Where a new object lives: "Apartment" objects that a thread of the MTA creates live in the
// process's host STA, "Free" objects that an STA creates live in the MTA, and the creator gets
// a proxy. Every other model is made in the creator's apartment: "Both" and "Neutral" by their
// nature, and a class that names no model because the process has no main STA to put it in yet.
#include <innkeep/class_factory.h>
#include <innkeep/internal/apartment_object.h>
#include <innkeep/threading_model.h>

#include <memory>

namespace innkeep::com {

// The apartment the class's objects live in when it is not the calling thread's; null when it is.
std::shared_ptr<Apartment> home_apartment(ThreadingModel model);

// Makes the object in `home` and unmarshals a proxy to it here; an aggregated object cannot live
// elsewhere (CLASS_E_NOAGGREGATION).
HRESULT create_in(Apartment& home, IClassFactory* factory, IUnknown* outer, REFIID iid, void** object);

}  // namespace innkeep::com
