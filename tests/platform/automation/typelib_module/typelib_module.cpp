// The code of the test module that carries a type library: nothing but a symbol, so that the
// linker has something to put beside the resources.
extern "C" __attribute__((visibility("default"))) int typelib_module_marker() { return 1; }
