#pragma once
// Every test process runs against a root of its own, so tests never touch a user's state and
// can run in parallel. The root is made before the first test and removed after the last.
#include <string>

namespace innkeep::test {

// The temporary root of this test process (also exported as INNKEEP_ROOT).
const std::string& temp_root();

}  // namespace innkeep::test
