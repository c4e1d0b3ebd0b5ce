#pragma once
// Every test runs against a root of its own, made before the test starts and removed after it
// ends, so tests never touch a user's state, run in parallel, and run alike one by one under
// CTest or all in one process. Changing the root is how the platform learns to forget what it
// kept of the previous one (its registry connection, for one).
#include <string>

namespace innkeep::test {

// The temporary root of the running test (also exported as INNKEEP_ROOT).
const std::string& temp_root();

}  // namespace innkeep::test
