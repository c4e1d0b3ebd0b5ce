#pragma once
// A benchmark that keeps state runs against a root of its own, so it never touches a user's
// registry or a running system's. Made on first use and exported as INNKEEP_ROOT, so call it
// before anything reads the root; removed at exit unless INNKEEP_KEEP_TEST_ROOT is set, as the
// tests' roots are.
#include <string>

namespace innkeep::bench {

// The path of this process's temporary root. A root that cannot be made ends the process with
// a message and status 1: there is nothing to measure without it.
const std::string& bench_root();

}  // namespace innkeep::bench
