#pragma once
// What the services keep of the application this process hosts, and of its activity.
#include <string_view>

namespace innkeep::services {

// Whether this process hosts `application` (names compare without case).
bool hosted_here(std::string_view application);

// A configured object began or ended, or a class object was locked or unlocked.
void activity_began();
void activity_ended();

}  // namespace innkeep::services
