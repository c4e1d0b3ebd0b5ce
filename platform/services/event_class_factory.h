#pragma once
// The services' class objects of event classes, as the services' own code includes them: their
// declaration is platform-internal API, which tests and benchmarks reach as well.
#include <innkeep/internal/event_class_factory.h>
