// The registrar component is one of the platform's built-in classes.
#include <innkeep/builtin_classes.h>
#include <innkeep/registrar.h>

namespace {
const bool registered = innkeep::add_builtin_class({&CLSID_Registrar, "Registrar", "Both", &innkeep::create_registrar});
}
