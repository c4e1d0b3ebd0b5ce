#pragma once
// The causality of the call a thread serves, kept for as long as it serves it, so that the
// calls it makes meanwhile carry it on.
#include <innkeep/internal/apartment_call.h>

namespace innkeep::com {

class ServingCausality {
 public:
  explicit ServingCausality(const GUID& causality);
  ~ServingCausality();
  ServingCausality(const ServingCausality&) = delete;
  ServingCausality& operator=(const ServingCausality&) = delete;

 private:
  GUID outer_;
};

}  // namespace innkeep::com
