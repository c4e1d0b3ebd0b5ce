#pragma once
// What lets the platform, and only the platform, make and tear down apartments.
#include <innkeep/internal/apartment_object.h>

namespace innkeep {

struct Apartment::Key {};

namespace com {
// Makes the calling thread, one of the MTA's workers, a member of `mta` for its whole life.
void enter_as_worker(const std::shared_ptr<Apartment>& mta);
}  // namespace com

}  // namespace innkeep
