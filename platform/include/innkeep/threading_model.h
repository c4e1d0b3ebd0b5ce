#pragma once
// A class's threading model: the apartment its objects belong in, as its registration names it
// (the ThreadingModel value beside its server's path).
#include <optional>
#include <string_view>

#include "types.h"

namespace innkeep {

enum class ThreadingModel {
  main,       // no model named: the process's main single-threaded apartment
  apartment,  // "Apartment": the single-threaded apartment that creates it
  free,       // "Free": the multi-threaded apartment
  both,       // "Both": the apartment that creates it, of either kind
  neutral,    // "Neutral": any apartment, called on the caller's thread
};

// The model a ThreadingModel value names, compared without case. No value, or a text that names
// no model, is the main apartment: a class that says nothing usable is assumed to know nothing of
// threads.
PLATFORM_API ThreadingModel threading_model_from_text(std::optional<std::string_view> text);

}  // namespace innkeep
