// A module that needs a function no module defines: loading it must fail with a reason.
extern "C" void innkeep_function_nobody_defines();

extern "C" __attribute__((visibility("default"))) void unresolved_entry() { innkeep_function_nobody_defines(); }
